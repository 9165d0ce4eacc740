// A logger for the class's tests: every record written is kept with the logger's name and level;
// formatting is a real kernel logger's.
#pragma once

#include <cstdarg>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "hq/logger.h"

namespace hq {

// Captures what the code under test logs, so that tests can compare it as plain values. Each
// RecordingLogger appends a Record to a vector that several loggers can share, which keeps their
// records in the order of writing. Formatting is passed on to the real logger; it and the vector
// are borrowed, so both must outlive this object.
struct Record {
  std::string logger;
  uint32_t level;
  std::u16string text;
  bool operator==(const Record&) const = default;
};

inline void PrintTo(const Record& r, std::ostream* os) {
  *os << r.logger << " (level " << r.level << "): ";
  for (char16_t c : r.text) *os << (c < 128 ? static_cast<char>(c) : '?');
}

class RecordingLogger final : public Logger {
 public:
  RecordingLogger(std::string name, Logger* real, std::vector<Record>* records)
      : name_(std::move(name)), real_(real), records_(records) {}
  const char16_t* hqLogFormatMsgV(uint32_t id, va_list args) override {
    return real_->hqLogFormatMsgV(id, args);
  }
  bool hqLogIsEnabled(uint32_t) override { return false; }
  const char16_t* hqLogFormatV(uint32_t r, const char16_t* fmt, uint32_t len,
                               va_list args) override {
    return real_->hqLogFormatV(r, fmt, len, args);
  }
  void hqLogWrite(uint32_t level, uint32_t, uint64_t, uint64_t, const char*, const char*,
                  uint32_t, const char16_t* fmtText, const char16_t* msgText) override {
    // The formatted text wins over the message text. When fmtText is null, msgText must not be,
    // because the string is built from it.
    records_->push_back({name_, level, fmtText ? fmtText : msgText});
  }
  const char* name() const override { return name_.c_str(); }

 private:
  std::string name_;
  Logger* real_;
  std::vector<Record>* records_;
};

}  // namespace hq
