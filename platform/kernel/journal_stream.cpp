/*
 * Decides whether a line for standard error needs a syslog priority prefix, by matching the
 * descriptor's device and inode against the given name.
 */
#include "platform/kernel/journal_stream.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "hq/log_level.h"

namespace hq {

bool isJournalStream(int fd, const char* journalStream) {
  uintmax_t device = 0, inode = 0;
  char end = 0;
  // The trailing %c catches leftovers: "8:123" converts two fields, while "8:123x" converts three
  // and is refused.
  if (!journalStream || std::sscanf(journalStream, "%ju:%ju%c", &device, &inode, &end) != 2) return false;
  struct stat status;
  return ::fstat(fd, &status) == 0 && status.st_dev == device && status.st_ino == inode;
}

const char* journalPrefix(uint32_t level) {
  switch (level & ~HQ_LOG_ERROR_RECORD) {
    case LOG_FATAL: return "<2>";
    case LOG_ERROR: return "<3>";
    case LOG_WARN: return "<4>";
    case LOG_INFO: return "<6>";
    default: return "<7>";
  }
}

const char* stderrPrefix(uint32_t level) {
  // Evaluated once, on the first call; a later redirect of descriptor 2 goes unnoticed.
  static const bool journal = isJournalStream(2, std::getenv("JOURNAL_STREAM"));
  return journal ? journalPrefix(level) : "";
}

}  // namespace hq
