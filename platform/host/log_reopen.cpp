/*
 * Has the log files reopened and writes one line for each result, so a failed reopening is
 * reported but does not stop the program.
 */
#include "platform/host/log_reopen.h"

#include <cstring>

#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/log.h"

namespace hq {

void reopenLog(HostKernel* kernel) {
  Logger* logger = kernel->loggerService()->hqLoggerByName(u"App.ServerHatcher", 17);
  for (const LogReopen& done : reopenLogFiles()) {
    // Tested before the error, since an entry without a path has no file name to print.
    if (done.path.empty())
      HQ_LOG_TEXT(logger, LOG_INFO,
                  "SIGHUP: the log goes to standard error; there is no log file to reopen");
    else if (done.error)
      HQ_LOG_TEXT(logger, LOG_WARN,
                  "SIGHUP: the log file %hs cannot be reopened (%hs); the log goes on to the file it had",
                  done.path.c_str(), std::strerror(done.error));
    else
      HQ_LOG_TEXT(logger, LOG_INFO, "SIGHUP: the log file %hs is reopened", done.path.c_str());
  }
}

}  // namespace hq
