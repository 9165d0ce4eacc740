// Posting a message to a status sink from inside the kernel, where no module shim is at hand.
#pragma once

#include <cstdint>

#include "hq/status_sink.h"

namespace hq {

// Does nothing without a sink.
void postToSink(StatusSink* sink, uint32_t severity, Status msgId, ...);

}  // namespace hq
