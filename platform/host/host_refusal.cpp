/*
 * Puts a hosting program's own messages on standard error and in the log files through one helper
 * shared by refusals and announcements. The start record goes through the kernel's named logger
 * instead, so it needs a kernel that is already made.
 */
#include "platform/host/host_refusal.h"

#include <unistd.h>

#include <cstdio>

#include "hq/log_level.h"
#include "platform/kernel/journal_stream.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

void say(uint32_t level, const char* program, const std::string& text) {
  // Flushing comes first, so records still held by the log writers land before this line.
  flushLogWriters();
  writeToLogFiles(level, "App.ServerHatcher", text);
  std::fprintf(stderr, "%s%s: %s\n", stderrPrefix(level), program, text.c_str());
}

}  // namespace

int refuseHosting(const char* program, const char* what, const std::string& detail) {
  // An empty detail drops the second colon too, leaving "program: what".
  say(LOG_FATAL, program, detail.empty() ? std::string(what) : std::string(what) + ": " + detail);
  return 1;
}

void logHostStart(HostKernel* kernel, const char* program) {
  Logger* logger = kernel->loggerService()->hqLoggerByName(u"App.ServerHatcher", 17);
  HQ_LOG_TEXT(logger, LOG_INFO, "%hs %hs starts (process %u)", program, HQ_PROJECT_VERSION,
              uint32_t(getpid()));
}

void announceHosting(const char* program, const std::string& text) { say(LOG_INFO, program, text); }

}  // namespace hq
