/*
 * Packs variadic arguments into the va_list a sink takes, valid until the post returns.
 */
#include "platform/kernel/sink_post.h"

#include <cstdarg>

namespace hq {

void postToSink(StatusSink* sink, uint32_t severity, Status msgId, ...) {
  if (!sink) return;
  va_list args;
  va_start(args, msgId);
  sink->hqSinkPostMsgV(severity, msgId, args);
  va_end(args);
}

}  // namespace hq
