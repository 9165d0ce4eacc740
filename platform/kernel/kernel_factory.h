// Making and ending a host kernel: for srvhatch and tests only. Modules never include this; they
// receive the HostKernel table through hqextent/hqextver.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hq/kernel.h"

namespace hq {

struct KernelConfig {
  // The only folder extensions and modules are loaded from. Empty: $HQ_MODULE_DIR, else the
  // folder lib/ beside the running program's bin/.
  std::string moduleDir;
  // Log records go here (appended); empty: stderr.
  std::string logFile;
  // Own level of the root logger; every logger without a level of its own inherits it.
  uint32_t rootLevel = LOG_INFO;
  // Own levels of named loggers ("App.ServerHatcher", LOG_TRACE).
  std::vector<std::pair<std::string, uint32_t>> loggerLevels;
  // Host options (hqOptionIsSet) and named values set before any module runs.
  std::vector<std::string> options;
};

struct KernelDeleter {
  void operator()(HostKernel* kernel) const;
};
using KernelHandle = std::unique_ptr<HostKernel, KernelDeleter>;

// Null only when the kernel cannot be made at all (no memory); the reason goes to stderr.
KernelHandle createHostKernel(const KernelConfig& config);

// Writes every log record queued so far in this process. A program that also writes to standard
// error itself calls it first, so that its line comes after the records logged before it.
void flushLogWriters();

// Writes a line the hosting program says on standard error itself (its start, its stop, why it
// gives up) to every log file of this process too, at level under loggerName, and waits until it
// is written: an operator who reads only the file finds them there. Nothing for a log that goes
// to standard error, which has the line already.
void writeToLogFiles(uint32_t level, const char* loggerName, const std::string& text);

// What one log writer did when asked to open its file again.
struct LogReopen {
  std::string path;  // empty: it writes to stderr, and there is no file to reopen
  int error = 0;     // errno of a file that could not be opened again; the old one is kept
};
// Opens every log file of this process again by its path, so that a log rotation that renamed
// it is followed; the records queued meanwhile go to the new file.
std::vector<LogReopen> reopenLogFiles();

}  // namespace hq
