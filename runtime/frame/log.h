// The logging sequence every caller uses: gate, format, write with the source line and path.
// A record that fails the gate is never formatted.
#pragma once

#include <cstdint>

#include "hq/logger.h"
#include "runtime/frame/shims.h"

namespace hq {

// The gate: own level if set, else inherited level if set, else the logger's level test.
inline bool hqLogGate(Logger* logger, uint32_t level) {
  if (!logger) return false;
  if (logger->ownLevel) return logger->ownLevel <= level;
  if (logger->inheritedLevel) return logger->inheritedLevel <= level;
  return logger->hqLogIsEnabled(level);
}

// Writes an already formatted text (null writes nothing).
void hqLogWriteText(Logger* logger, uint32_t level, uint32_t flags, int line, const char* path,
                    const char16_t* fmtText, const char16_t* msgText);

// A status is often logged where it was met, with no arguments, while its catalogue text may name
// some: null stand-ins fill them then, so formatting never reads past what the call passed.
template <class... Args>
const char16_t* hqLogFormatMsgFilled(Logger* logger, uint32_t msgId, Args... args) {
  if constexpr (sizeof...(Args) == 0) {
    constexpr const void* none = nullptr;
    return hqLogFormatMsg(logger, msgId, none, none, none, none, none, none, none, none);
  } else {
    return hqLogFormatMsg(logger, msgId, args...);
  }
}

}  // namespace hq

// HQ_LOG_MSG(logger, level, msgId, args...): a catalogue message.
#define HQ_LOG_MSG(logger, level, msgId, ...)                                                   \
  do {                                                                                          \
    ::hq::Logger* hq_lg_ = (logger);                                                            \
    if (::hq::hqLogGate(hq_lg_, (level)))                                                       \
      ::hq::hqLogWriteText(hq_lg_, (level), 0, __LINE__, __FILE__, nullptr,                     \
                           ::hq::hqLogFormatMsgFilled(hq_lg_, (msgId) __VA_OPT__(, ) __VA_ARGS__));\
  } while (0)

// HQ_LOG_TEXT(logger, level, u"format", args...): a wide printf format (a literal, never outside text).
#define HQ_LOG_TEXT(logger, level, fmt, ...)                                                    \
  do {                                                                                          \
    ::hq::Logger* hq_lg_ = (logger);                                                            \
    if (::hq::hqLogGate(hq_lg_, (level)))                                                       \
      ::hq::hqLogWriteText(hq_lg_, (level), 0, __LINE__, __FILE__,                              \
                           ::hq::hqLogFormat(hq_lg_, u"" fmt, 0 __VA_OPT__(, ) __VA_ARGS__),    \
                           nullptr);                                                            \
  } while (0)

// The same, marked as an error record.
#define HQ_LOG_MSG_ERROR(logger, level, msgId, ...)                                             \
  do {                                                                                          \
    ::hq::Logger* hq_lg_ = (logger);                                                            \
    if (::hq::hqLogGate(hq_lg_, (level)))                                                       \
      ::hq::hqLogWriteText(hq_lg_, (level), ::hq::HQ_LOG_ERROR_RECORD, __LINE__, __FILE__,      \
                           nullptr,                                                             \
                           ::hq::hqLogFormatMsgFilled(hq_lg_, (msgId) __VA_OPT__(, ) __VA_ARGS__));\
  } while (0)
