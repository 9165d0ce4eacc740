/*
 * Hands out one logger per dotted name and works out which levels apply to it. Configured levels
 * and loggers live in two maps under one mutex, and each logger carries its own copy of two
 * results: its own level and the nearest ancestor's. The copies are made when a logger is created
 * and again for every logger after a level change, so testing a record's level needs no map
 * lookup.
 */
#include "platform/kernel/logger_service_impl.h"

#include "platform/kernel/diag_context_impl.h"
#include "platform/kernel/utf_text.h"

namespace hq {
namespace {

// "A.B.C" -> "A.B" -> "A" -> "" (the root); the root has no parent.
bool parentName(std::string& name) {
  if (name.empty()) return false;
  size_t dot = name.rfind('.');
  name.resize(dot == std::string::npos ? 0 : dot);
  return true;
}

}  // namespace

LoggerServiceImpl::LoggerServiceImpl(const std::string& logFile, uint32_t rootLevel,
                                     const std::vector<std::pair<std::string, uint32_t>>& levels)
    : writer_(logFile) {
  // A name listed twice keeps its last level. The root is stored after the loop, so rootLevel wins
  // over an entry with an empty name.
  for (const auto& [name, level] : levels) levels_[name] = level;
  levels_[""] = rootLevel;
}

uint32_t LoggerServiceImpl::configuredLevel(const std::string& name) const {
  auto it = levels_.find(name);
  return it == levels_.end() ? LOG_NULL : it->second;
}

uint32_t LoggerServiceImpl::inheritedLevel(const std::string& name) const {
  std::string ancestor = name;
  // The nearest ancestor with a nonzero level wins: with "A" at 3 and the root at 2, "A.B.C" finds
  // nothing at "A.B" and inherits 3.
  while (parentName(ancestor))
    if (uint32_t level = configuredLevel(ancestor)) return level;
  return LOG_NULL;
}

void LoggerServiceImpl::applyLevels(LoggerImpl& logger) const {
  logger.ownLevel = configuredLevel(logger.name());
  logger.inheritedLevel = inheritedLevel(logger.name());
}

LoggerImpl* LoggerServiceImpl::byName(const std::string& name) {
  std::lock_guard lock(mutex_);
  // The lookup leaves an empty slot for a new name, filled under the same lock, so two threads
  // asking at once get the same logger.
  auto& slot = loggers_[name];
  if (!slot) {
    slot = std::make_unique<LoggerImpl>(name, writer_);
    applyLevels(*slot);
  }
  return slot.get();
}

Logger* LoggerServiceImpl::hqLoggerByName(const char16_t* name, uint32_t length) {
  return byName(name ? utf16ToUtf8(name, length) : std::string());
}

// Every name makes a logger, so the sink has nothing to hear.
Logger* LoggerServiceImpl::hqLoggerByNameEx(const char16_t* name, uint32_t length, StatusSink*) {
  return hqLoggerByName(name, length);
}

Logger* LoggerServiceImpl::defaultLogger() { return byName(std::string()); }

DiagContext* LoggerServiceImpl::hqDiagContext(uint32_t) { return &DiagContextImpl::ofThisThread(); }

void LoggerServiceImpl::keepLevel(const char16_t* name, uint32_t length, uint32_t level) {
  std::string key = name ? utf16ToUtf8(name, length) : std::string();
  // Clearing a level drops its entry, but the root's entry stays and holds LOG_NULL.
  if (level == LOG_NULL && !key.empty())
    levels_.erase(key);
  else
    levels_[key] = level;
}

void LoggerServiceImpl::setLevel(const char16_t* name, uint32_t length, uint32_t level) {
  LoggerLevel one{name, length, level};
  setLevels(&one, 1);
}

Status LoggerServiceImpl::setLevels(const LoggerLevel* levels, size_t count) {
  if (count && !levels) return HQ_E_INVALID_ARG;
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < count; ++i) keepLevel(levels[i].name, levels[i].length, levels[i].level);
  // Every logger is refreshed, since a change to "A" also alters what "A.B" inherits; doing it
  // after the loop costs one pass per batch.
  for (auto& [loggerName, logger] : loggers_) applyLevels(*logger);
  return HQ_OK;
}

Status LoggerServiceImpl::eachOwnLevel(LoggerLevelVisitor& visitor) {
  // The visitor runs with the lock held and must not call back into a method that takes it, as the
  // mutex is not recursive.
  std::lock_guard lock(mutex_);
  for (const auto& [name, level] : levels_)
    if (level != LOG_NULL) visitor.visit(name.c_str(), level);
  return HQ_OK;
}

Status LoggerServiceImpl::setTap(LogTap* tap) {
  writer_.setTap(tap);
  return HQ_OK;
}

}  // namespace hq
