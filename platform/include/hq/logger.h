// Loggers: dotted names ("App.ServerHatcher.Ping"), each with its own level and the level it
// inherits from its nearest configured ancestor.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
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

  // Read directly by the logging gate; written only by the logger service, also while other
  // threads log (a level can be changed while the server runs).
  uint64_t leadingWord = 0;      // the ARM records' correlation word
  std::atomic<uint32_t> ownLevel{LOG_NULL};
  std::atomic<uint32_t> inheritedLevel{LOG_NULL};
};

// A record as the logger tree writes it, handed to the service's tap.
struct LogTapRecord {
  uint32_t level;
  const char* logger;    // the logger's full name, empty for the root
  const char16_t* text;  // may be null
};

// Sees every record the logger tree writes, on the writing thread (so it must not log itself).
class LogTap {
 public:
  virtual void take(const LogTapRecord& record) = 0;

 protected:
  ~LogTap() = default;
};

// One logger's own level: its full name (empty for the root) and the level, LOG_NULL when the
// logger inherits.
struct LoggerLevel {
  const char16_t* name;
  uint32_t length;
  uint32_t level;
};

class LoggerLevelVisitor {
 public:
  virtual void visit(const char* name, uint32_t level) = 0;

 protected:
  ~LoggerLevelVisitor() = default;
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
  // Sets several own levels in one step, in order: no other change of levels comes between them.
  virtual Status setLevels(const LoggerLevel* levels, size_t count) {
    (void)levels;
    (void)count;
    return HQ_E_NOT_SUPPORTED;
  }
  // Hands every logger name that has an own level to `visitor`, in name order, under the
  // service's lock (the visitor must not call the service).
  virtual Status eachOwnLevel(LoggerLevelVisitor& visitor) {
    (void)visitor;
    return HQ_E_NOT_SUPPORTED;
  }
  // Every record written from now on also goes to `tap` (null: to none). The tap must stay alive
  // while it is set.
  virtual Status setTap(LogTap* tap) {
    (void)tap;
    return HQ_E_NOT_SUPPORTED;
  }
};

}  // namespace hq
