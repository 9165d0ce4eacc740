#include "platform/host/host_refusal.h"

#include <cstdio>

#include "hq/log_level.h"
#include "platform/kernel/journal_stream.h"
#include "platform/kernel/kernel_factory.h"

namespace hq {

int refuseHosting(const char* program, const char* what, const std::string& detail) {
  flushLogWriters();
  std::fprintf(stderr, "%s%s: %s%s%s\n", stderrPrefix(LOG_ERROR), program, what, detail.empty() ? "" : ": ",
               detail.c_str());
  return 1;
}

}  // namespace hq
