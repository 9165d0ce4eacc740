// Logging levels shared by every logger and every caller.
#pragma once

#include <cstdint>

namespace hq {

enum LogLevel : uint32_t {
  LOG_NULL = 0,   // not set: the logger inherits, or asks its level test
  LOG_ALL = 1,
  LOG_TRACE = 2,
  LOG_DEBUG = 3,
  LOG_INFO = 4,
  LOG_WARN = 5,
  LOG_ERROR = 6,
  LOG_FATAL = 7,
  LOG_OFF = 8,
};

// Flag of a log write that marks an error record.
inline constexpr uint32_t HQ_LOG_ERROR_RECORD = 0x80000000u;

}  // namespace hq
