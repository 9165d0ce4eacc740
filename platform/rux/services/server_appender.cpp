/*
 * Keeps a bounded ring of log records: writers add at the back, the oldest fall off the front, and
 * readers get copies.
 */
#include "platform/rux/services/server_appender.h"

#include <new>
#include <utility>

#include "hq/text.h"
#include "platform/rux/services/server_log_config.h"
#include "platform/rux/services/wall_clock.h"
#include "platform/rux/text_utf8.h"

namespace hq::rux {

namespace {

// A null or empty name means the root logger; a name that is not valid UTF-8 becomes "?", so its
// record is still kept.
std::u16string loggerName(const char* name) {
  if (!name || !*name) return std::u16string(kRootLoggerName);
  std::u16string wide;
  return utf8ToUtf16(name, &wide) ? wide : u"?";
}

std::u16string messageOf(const char16_t* text) {
  if (!text) return {};
  size_t units = textLength(text);
  return std::u16string(text, units < ServerAppender::kMessageUnits ? units
                                                                    : ServerAppender::kMessageUnits);
}

}  // namespace

void ServerAppender::take(const LogTapRecord& record) {
  try {
    // Converted and copied before locking, so threads that log wait on each other only for the
    // move into the ring.
    AppenderRecord kept{secondsNow(), record.level, loggerName(record.logger),
                        messageOf(record.text)};
    std::lock_guard lock(mutex_);
    if (records_.size() == kCapacity) records_.pop_front();
    records_.push_back(std::move(kept));
  } catch (const std::bad_alloc&) {
  }
}

void ServerAppender::clear() {
  // Declared before the lock, so it is destroyed after the unlock and the old records are freed
  // without holding up writers.
  std::deque<AppenderRecord> gone;
  std::lock_guard lock(mutex_);
  gone.swap(records_);
}

std::vector<AppenderRecord> ServerAppender::snapshot(const CategoryFilter& filter) const {
  std::vector<AppenderRecord> kept;
  std::lock_guard lock(mutex_);
  kept.reserve(filter.admitsAll() ? records_.size() : 0);
  for (const AppenderRecord& record : records_)
    if (filter.admits(record.logger)) kept.push_back(record);
  return kept;
}

}  // namespace hq::rux
