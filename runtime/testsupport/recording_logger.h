// A Logger for tests: its own level is the test's to set, and every write is kept with its level,
// flags, source path and message text.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "hq/logger.h"
#include "runtime/testsupport/catalogue_text.h"

namespace hq::testing {

struct LogRecord {
  uint32_t level;
  uint32_t flags;
  std::string sourcePath;
  std::u16string text;
};

class RecordingLogger final : public Logger {
 public:
  explicit RecordingLogger(uint32_t level = LOG_ALL, MessageRenderer render = catalogueText)
      : render_(render) {
    ownLevel = level;
  }

  const char16_t* hqLogFormatMsgV(uint32_t msgId, va_list args) override {
    ++formats;
    formatted_ = render_(msgId, args);
    return formatted_.c_str();
  }
  bool hqLogIsEnabled(uint32_t level) override { return level >= ownLevel; }
  const char16_t* hqLogFormatV(uint32_t, const char16_t* fmt, uint32_t fmtLen, va_list args) override {
    ++formats;
    char16_t buffer[1024];
    uint64_t length = 0;
    if (wideFormatV(fmt, fmtLen, buffer, std::size(buffer), &length, args) != HQ_OK) return nullptr;
    formatted_.assign(buffer, length);
    return formatted_.c_str();
  }
  void hqLogWrite(uint32_t level, uint32_t flags, uint64_t, uint64_t, const char*, const char* sourcePath,
                  uint32_t, const char16_t* fmtText, const char16_t* msgText) override {
    records.push_back({level, flags, sourcePath ? sourcePath : "", msgText ? msgText : fmtText});
  }
  const char* name() const override { return "test"; }

  std::vector<LogRecord> records;
  int formats = 0;

 private:
  MessageRenderer render_;
  std::u16string formatted_;
};

}  // namespace hq::testing
