// One named logger. Its levels are set by the logger service; its formatted texts live in storage
// of the calling thread, one text per logger, replaced by the thread's next format on it. A record
// written with the thread's catalogue text carries that message's id.
#pragma once

#include <string>

#include "hq/logger.h"
#include "platform/kernel/log_writer.h"

namespace hq {

class LoggerImpl final : public Logger {
 public:
  LoggerImpl(std::string name, LogWriter& writer) : name_(std::move(name)), writer_(writer) {}

  const char16_t* hqLogFormatMsgV(uint32_t msgId, va_list args) override;
  bool hqLogIsEnabled(uint32_t level) override;
  const char16_t* hqLogFormatV(uint32_t reserved, const char16_t* fmt, uint32_t fmtLen,
                               va_list args) override;
  void hqLogWrite(uint32_t level, uint32_t flags, uint64_t r1, uint64_t r2, const char* lineText,
                  const char* sourcePath, uint32_t kind, const char16_t* fmtText,
                  const char16_t* msgText) override;
  const char* name() const override { return name_.c_str(); }

  // A record of a catalogue message made elsewhere (the status sinks' posts), with its id.
  void writeMessage(uint32_t level, uint32_t msgId, const char16_t* text);

 private:
  struct ThreadText {
    std::u16string text;
    uint32_t msgId = 0;  // the message text was made from, 0 for a plain format
  };
  ThreadText& threadText();

  std::string name_;
  LogWriter& writer_;
};

// The gate every record passes: the own level, else the inherited level, must be set and at most
// the record's level; with neither set the logger's level test decides.
inline bool logGate(Logger& logger, uint32_t level) {
  if (logger.ownLevel) return logger.ownLevel <= level;
  if (logger.inheritedLevel) return logger.inheritedLevel <= level;
  return logger.hqLogIsEnabled(level);
}

}  // namespace hq
