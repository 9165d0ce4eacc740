// SIGHUP's work: the log file opened again, as a log rotation that renamed it asks, and a log
// line that says so.
#pragma once

#include "hq/kernel.h"

namespace hq {

// Asks the kernel's log writer to open its file again and logs the outcome on App.ServerHatcher:
// reopened (INFO), no file since the log goes to standard error (INFO), or a file that cannot be
// opened, the old one kept (WARN).
void reopenLog(HostKernel* kernel);

}  // namespace hq
