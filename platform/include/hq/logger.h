// Loggers: dotted names ("App.ServerHatcher.Ping"), each with its own level and the level it
// inherits from its nearest configured ancestor.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "hq/log_level.h"
#include "hq/status.h"

namespace hq {

class StatusSink;

class Logger {
 public:
  virtual ~Logger() = default;
  // Format a catalogue message / a wide printf format. The text stays owned by the logger (valid
  // on this thread until its next format); null when nothing could be formatted.
  virtual const char16_t* hqLogFormatMsgV(uint32_t msgId, va_list args) = 0;          // slot 3
  virtual bool hqLogIsEnabled(uint32_t level) = 0;                                      // slot 5
  virtual const char16_t* hqLogFormatV(uint32_t reserved, const char16_t* fmt, uint32_t fmtLen,
                                       va_list args) = 0;                               // slot 11
  virtual void hqLogWrite(uint32_t level, uint32_t flags, uint64_t r1, uint64_t r2,
                          const char* lineText, const char* sourcePath, uint32_t kind,
                          const char16_t* fmtText, const char16_t* msgText) = 0;        // slot 13
  virtual const char* name() const = 0;

  // Read directly by the logging gate; written only by the logger service.
  uint64_t leadingWord = 0;      // the ARM records' correlation word
  uint32_t ownLevel = LOG_NULL;
  uint32_t inheritedLevel = LOG_NULL;
};

// The thread's diagnostic context: named values pushed around a call and shown in log records.
class DiagContext {
 public:
  virtual ~DiagContext() = default;
  virtual uint8_t hqDiagPush(uint32_t r1, uint32_t r2, const char16_t* key, uint32_t keyLength,
                             const char16_t* value) = 0;
  virtual Status hqDiagPop(const char16_t* key, uint32_t keyLength, const char16_t** oldValue) = 0;
  virtual Status hqDiagSet(const char16_t* name, uint32_t length, const char16_t* value,
                           uint32_t flags) = 0;
  // The latest value under the key (pushed or set), or null.
  virtual const char16_t* hqDiagGet(const char16_t* key, uint32_t keyLength) = 0;
};

class LoggerService {
 public:
  virtual ~LoggerService() = default;
  virtual Logger* hqLoggerByName(const char16_t* name, uint32_t length) = 0;            // slot 17
  virtual Logger* hqLoggerByNameEx(const char16_t* name, uint32_t length, StatusSink* sink) = 0;  // 18
  virtual Logger* defaultLogger() = 0;                                                   // slot 21
  virtual DiagContext* hqDiagContext(uint32_t create) = 0;
  // Sets the own level of a logger and everything that inherits from it.
  virtual void setLevel(const char16_t* name, uint32_t length, uint32_t level) = 0;
};

}  // namespace hq
