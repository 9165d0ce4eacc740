#include "platform/host/open_files.h"

#include <sys/resource.h>

#include <string>

#include "hq/hqruxsam.h"
#include "platform/host/command_line.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// Each accepted client holds a descriptor: the soft limit (often 1024) is what bounds the clients
// held at once, while the hard one is what the administrator allows.
void raiseSoftLimit(Logger* logger) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t before = limit.rlim_cur;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised{limit.rlim_max, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    else
      HQ_LOG_TEXT(logger, LOG_WARN, "The open-file limit stays at %u: it cannot be raised to %u",
                  uint32_t(limit.rlim_cur), uint32_t(limit.rlim_max));
  }
  if (limit.rlim_cur == RLIM_INFINITY) {
    HQ_LOG_TEXT(logger, LOG_INFO, "Open files: no limit");
    return;
  }
  HQ_LOG_TEXT(logger, LOG_INFO, "Open files: at most %u (the limit was %u)",
              uint32_t(limit.rlim_cur), uint32_t(before));
}

}  // namespace

void prepareOpenFiles(HostKernel* kernel, const HostOptions& options) {
  raiseSoftLimit(kernel->loggerService()->hqLoggerByName(u"App.ServerHatcher", 17));
  if (options.portConnections.empty()) return;
  std::u16string text(options.portConnections.begin(), options.portConnections.end());
  kernel->hqNamedValueSet(HQ_LISTENER_PORT_CONNECTIONS, HQ_LISTENER_PORT_CONNECTIONS_LENGTH, 1,
                          HQ_NV_TEXT, text.data(), text.size() * sizeof(char16_t), 0, 0);
}

}  // namespace hq
