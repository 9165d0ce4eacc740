/*
 * Keeps event sinks in seven numbered places and decides who may take or clear one. Changes to the
 * array happen under one mutex, and sinks() returns a copy, so a caller can walk the sinks without
 * holding it. Where a sink is taken out, it is swapped into a local declared before the lock
 * guard: locals are destroyed in reverse order, so the mutex is free again before the reference is
 * dropped.
 */
#include "hatcher/class/event_source.h"

namespace hq {

Status EventSource::componentEnding(CallCtx*) {
  // Comes before the mutex is taken, so the lock is not held while the queue delivers what waits.
  queue_.stop();
  Sinks gone;
  std::lock_guard lock(mutex_);
  gone.swap(sinks_);
  return HQ_OK;
}

Status EventSource::advise(size_t index, std::shared_ptr<EventSink> sink) {
  if (index >= kSinkSlots || !sink) return HQ_E_INVALID_ARG;
  std::lock_guard lock(mutex_);
  if (sinks_[index]) return HQ_E_MAP_KEY_EXISTS;
  sinks_[index] = std::move(sink);
  return HQ_OK;
}

Status EventSource::adviseFree(const std::shared_ptr<EventSink>& sink, uint32_t* index) {
  if (!sink || !index) return HQ_E_INVALID_ARG;
  const EventSubscriber* who = sink->subscriber();
  bool connected = who && who->connectionId != 0;
  // Held from the bounds check to the placing, so two concurrent calls cannot both pass on the
  // same count.
  std::lock_guard lock(mutex_);
  if (connected && !withinBounds(*who)) return HQ_E_RUX_ADVISE_LIMIT;
  bool mayTakeZero = !connected || who->administrator;
  for (uint32_t slot : {1u, 2u, 3u, 4u, 5u, 6u, 0u}) {
    if (sinks_[slot] || (slot == 0 && !mayTakeZero)) continue;
    sinks_[slot] = sink;
    *index = slot;
    return HQ_OK;
  }
  return HQ_E_RUX_ADVISE_LIMIT;
}

// The caller holds mutex_. Sinks without a subscriber or with connection 0 do not count. The new
// sink is not in the array yet, hence the strict comparisons: a user with one subscription passes,
// with two is refused.
bool EventSource::withinBounds(const EventSubscriber& who) const {
  size_t sameConnection = 0, sameUser = 0;
  for (const std::shared_ptr<EventSink>& sink : sinks_) {
    const EventSubscriber* other = sink ? sink->subscriber() : nullptr;
    if (!other || other->connectionId == 0) continue;
    if (other->connectionId == who.connectionId) ++sameConnection;
    if (other->user == who.user) ++sameUser;
  }
  return sameConnection < kSubscriptionsPerConnection &&
         (who.administrator || sameUser < kSubscriptionsPerUser);
}

void EventSource::unadvise(size_t index) {
  std::shared_ptr<EventSink> gone;
  std::lock_guard lock(mutex_);
  if (index < kSinkSlots) gone.swap(sinks_[index]);
}

Status EventSource::unadviseRemote(size_t index, uint64_t connectionId) {
  std::shared_ptr<EventSink> gone;
  std::lock_guard lock(mutex_);
  if (index >= kSinkSlots || !sinks_[index] || !sinks_[index]->remote())
    return HQ_E_RUX_UNKNOWN_SUBSCRIPTION;
  uint64_t owner = sinks_[index]->connectionId();
  // An id of 0 on either side skips the ownership test: caller 7 is refused a sink of connection
  // 9, caller 0 is not.
  if (connectionId && owner && owner != connectionId) return HQ_E_RUX_UNKNOWN_SUBSCRIPTION;
  gone.swap(sinks_[index]);
  return HQ_OK;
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
