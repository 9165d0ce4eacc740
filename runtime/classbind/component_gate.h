// How calls enter a component and how its end keeps them out: a call takes the component's lock
// shared without waiting; the end clears the reference's component, waits for callers that read
// it but hold nothing yet, then drains the lock, so the destroy never meets a holder. A class's
// component record `C` carries its lock as `HostLock* lock`; the reference's component word
// points to it.
#pragma once

#include <atomic>
#include <thread>

#include "hq/host_lock.h"
#include "hq/rux_data.h"

namespace hq {

// Callers between reading a reference's component and holding its lock, in this module. The
// close waits until none is left: one that read the component before it was cleared then holds
// the lock (and the drain waits for it) or gave up, so nobody touches a lock about to go.
std::atomic<uint64_t>& ruxComponentEntering();

inline std::atomic_ref<void*> ruxComponentWord(CompRef* ref) {
  return std::atomic_ref<void*>(ref->component);
}

// The component a reference stands for now (null once it is gone).
template <class C>
C* ruxComponentOf(CompRef* ref) {
  return static_cast<C*>(ruxComponentWord(ref).load());
}

template <class C>
void ruxComponentSet(CompRef* ref, C* component) {
  ruxComponentWord(ref).store(component);
}

// The component behind `ref` with its lock held shared; null when it is gone or ending.
template <class C>
C* ruxComponentEnter(CompRef* ref) {
  ruxComponentEntering().fetch_add(1);
  C* component = ruxComponentOf<C>(ref);
  if (component && component->lock->hqLockAcquire(0, 0) != HQ_OK) component = nullptr;
  ruxComponentEntering().fetch_sub(1);
  return component;
}

template <class C>
void ruxComponentLeave(C* component) {
  component->lock->hqLockRelease();
}

// Ends calls on `component`: later ones find none (and answer 8), the ones holding the lock
// finish before this returns. Never from inside a call on the same component.
template <class C>
void ruxComponentClose(CompRef* ref, C* component) {
  ruxComponentSet<C>(ref, nullptr);
  while (ruxComponentEntering().load() != 0) std::this_thread::yield();
  if (!component->lock) return;
  component->lock->hqLockAcquire(1, 1);
  component->lock->hqLockRelease();
}

}  // namespace hq
