// The registry of loggers by dotted name. Configured levels are kept by name, whether or not the
// logger exists yet, so a logger made later still finds its own level and its ancestors'.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "hq/logger.h"
#include "platform/kernel/log_writer.h"
#include "platform/kernel/logger_impl.h"

namespace hq {

class LoggerServiceImpl final : public LoggerService {
 public:
  // The root logger has the empty name; its own level is rootLevel.
  LoggerServiceImpl(const std::string& logFile, uint32_t rootLevel,
                    const std::vector<std::pair<std::string, uint32_t>>& levels);

  Logger* hqLoggerByName(const char16_t* name, uint32_t length) override;
  Logger* hqLoggerByNameEx(const char16_t* name, uint32_t length, StatusSink* sink) override;
  Logger* defaultLogger() override;
  DiagContext* hqDiagContext(uint32_t create) override;
  void setLevel(const char16_t* name, uint32_t length, uint32_t level) override;
  Status setLevels(const LoggerLevel* levels, size_t count) override;
  Status eachOwnLevel(LoggerLevelVisitor& visitor) override;
  Status setTap(LogTap* tap) override;

  // For the kernel's own loggers ("Kernel.Status").
  LoggerImpl* byName(const std::string& name);

 private:
  uint32_t configuredLevel(const std::string& name) const;
  uint32_t inheritedLevel(const std::string& name) const;
  void applyLevels(LoggerImpl& logger) const;
  // Keeps one configured level; the caller holds the lock and applies the levels afterwards.
  void keepLevel(const char16_t* name, uint32_t length, uint32_t level);

  LogWriter writer_;
  std::mutex mutex_;
  std::map<std::string, uint32_t> levels_;
  std::map<std::string, std::unique_ptr<LoggerImpl>> loggers_;
};

}  // namespace hq
