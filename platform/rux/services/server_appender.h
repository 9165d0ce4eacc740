// The server appender: the latest records the kernel's logger tree wrote, kept in memory for
// administrators (GetRuxServerAppenderView). It holds at most kCapacity records, dropping the
// oldest, and keeps at most kMessageUnits of each message, so it stays bounded however much is
// logged. Records arrive on every thread that logs; one lock guards the ring, held only to move a
// record in or to copy the ring out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "hq/logger.h"
#include "platform/rux/services/category_filter.h"

namespace hq::rux {

struct AppenderRecord {
  double time = 0;  // seconds since 1970-01-01 00:00 UTC
  uint32_t level = 0;
  std::u16string logger;  // "root" for the root logger
  std::u16string message;
};

class ServerAppender final : public LogTap {
 public:
  static constexpr size_t kCapacity = 1000;
  static constexpr size_t kMessageUnits = 4096;

  // Never fails the writer: a record that cannot be copied is left out.
  void take(const LogTapRecord& record) override;
  void clear();
  // The records held now whose logger names `filter` admits, oldest first.
  std::vector<AppenderRecord> snapshot(const CategoryFilter& filter) const;

 private:
  mutable std::mutex mutex_;
  std::deque<AppenderRecord> records_;
};

}  // namespace hq::rux
