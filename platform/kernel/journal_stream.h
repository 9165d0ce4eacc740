// Standard error as the journal sees it. When systemd connects a service's standard error to the
// journal it names that stream in JOURNAL_STREAM ("DEVICE:INODE", both decimal); a line that
// begins with "<N>" is then logged at syslog priority N instead of the unit's default. The name
// is compared with the descriptor itself, since a child may inherit the variable with another
// standard error.
#pragma once

#include <cstdint>

namespace hq {

// True when `fd` is the stream `journalStream` (JOURNAL_STREAM's value, may be null) names.
bool isJournalStream(int fd, const char* journalStream);
// "<N>", the syslog priority of a log level, for a line written to the journal.
const char* journalPrefix(uint32_t level);
// The prefix of a line srvhatch writes to standard error itself: "<N>" when that is the journal,
// else "".
const char* stderrPrefix(uint32_t level);

}  // namespace hq
