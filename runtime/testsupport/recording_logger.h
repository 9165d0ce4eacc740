// A Logger for tests: its own level is the test's to set, and every write is kept with its level,
// flags, source path and message text. Several threads may log at once (a launch and the threads
// of the extensions it calls); the test reads the records once they are done.
#pragma once

#include <cstdarg>
#include <mutex>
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
    counted();
    std::u16string& text = formatted();
    text = render_(msgId, args);
    return text.c_str();
  }
  bool hqLogIsEnabled(uint32_t level) override { return level >= ownLevel; }
  const char16_t* hqLogFormatV(uint32_t, const char16_t* fmt, uint32_t fmtLen, va_list args) override {
    counted();
    char16_t buffer[1024];
    uint64_t length = 0;
    if (wideFormatV(fmt, fmtLen, buffer, std::size(buffer), &length, args) != HQ_OK) return nullptr;
    std::u16string& text = formatted();
    text.assign(buffer, length);
    return text.c_str();
  }
  void hqLogWrite(uint32_t level, uint32_t flags, uint64_t, uint64_t, const char*, const char* sourcePath,
                  uint32_t, const char16_t* fmtText, const char16_t* msgText) override {
    std::lock_guard lock(mutex_);
    records.push_back({level, flags, sourcePath ? sourcePath : "", msgText ? msgText : fmtText});
  }
  const char* name() const override { return "test"; }

  std::vector<LogRecord> records;
  int formats = 0;

 private:
  // A formatted text lives until its thread formats the next one: the write that follows on the
  // same thread reads it.
  static std::u16string& formatted() {
    thread_local std::u16string text;
    return text;
  }
  void counted() {
    std::lock_guard lock(mutex_);
    ++formats;
  }
  MessageRenderer render_;
  std::mutex mutex_;
};

}  // namespace hq::testing
