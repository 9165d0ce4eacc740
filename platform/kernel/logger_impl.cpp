#include "platform/kernel/logger_impl.h"

#include <unordered_map>

#include "platform/kernel/message_catalogue.h"
#include "platform/kernel/utf_text.h"

namespace hq {

// Keyed by logger: a logger's address may come back for a later logger, which then simply reuses
// the thread's buffer.
LoggerImpl::ThreadText& LoggerImpl::threadText() {
  thread_local std::unordered_map<const LoggerImpl*, ThreadText> texts;
  return texts[this];
}

const char16_t* LoggerImpl::hqLogFormatMsgV(uint32_t msgId, va_list args) {
  ThreadText& slot = threadText();
  slot.msgId = msgId;
  return formatMessage(msgId, slot.text, args) == HQ_OK ? slot.text.c_str() : nullptr;
}

// Asked only for a logger with neither level set (the kernel always configures a root level
// unless told not to): records of INFO and above pass.
bool LoggerImpl::hqLogIsEnabled(uint32_t level) {
  if (ownLevel) return ownLevel <= level;
  if (inheritedLevel) return inheritedLevel <= level;
  return level >= LOG_INFO;
}

const char16_t* LoggerImpl::hqLogFormatV(uint32_t, const char16_t* fmt, uint32_t fmtLen,
                                         va_list args) {
  if (!fmt) return nullptr;
  ThreadText& slot = threadText();
  slot.msgId = 0;
  return formatToString(fmt, fmtLen, slot.text, args) == HQ_OK ? slot.text.c_str() : nullptr;
}

void LoggerImpl::hqLogWrite(uint32_t level, uint32_t, uint64_t, uint64_t, const char* lineText,
                            const char* sourcePath, uint32_t, const char16_t* fmtText,
                            const char16_t* msgText) {
  const char16_t* text = fmtText ? fmtText : msgText;
  uint32_t msgId = 0;
  if (text && text == msgText) {
    const ThreadText& slot = threadText();
    if (slot.text.c_str() == text) msgId = slot.msgId;
  }
  writer_.write(LogRecord{level, name_.c_str(), text, sourcePath, lineText, msgId});
}

void LoggerImpl::writeMessage(uint32_t level, uint32_t msgId, const char16_t* text) {
  writer_.write(LogRecord{level, name_.c_str(), text, nullptr, nullptr, msgId});
}

}  // namespace hq
