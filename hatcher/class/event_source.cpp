#include "hatcher/class/event_source.h"

namespace hq {

Status EventSource::componentEnding(CallCtx*) {
  queue_.stop();
  std::lock_guard lock(mutex_);
  sinks_ = {};
  return HQ_OK;
}

Status EventSource::advise(size_t index, std::shared_ptr<EventSink> sink) {
  if (index >= kSinkSlots || !sink) return HQ_E_INVALID_ARG;
  if (sink->remote()) return HQ_E_NOT_SUPPORTED;
  std::lock_guard lock(mutex_);
  if (sinks_[index]) return HQ_E_MAP_KEY_EXISTS;
  sinks_[index] = std::move(sink);
  return HQ_OK;
}

void EventSource::unadvise(size_t index) {
  std::lock_guard lock(mutex_);
  if (index < kSinkSlots) sinks_[index].reset();
}

EventSource::Sinks EventSource::sinks() const {
  std::lock_guard lock(mutex_);
  return sinks_;
}

void EventSource::setEventLogger(ShtcEvent event, Logger* logger) {
  std::lock_guard lock(mutex_);
  loggers_[static_cast<size_t>(event)] = logger;
}

Logger* EventSource::eventLogger(ShtcEvent event) const {
  std::lock_guard lock(mutex_);
  return loggers_[static_cast<size_t>(event)];
}

}  // namespace hq
