#include "hatcher/class/component_gate.h"

#include <atomic>
#include <thread>

#include "hatcher/class/component.h"

namespace hq {
namespace {

// Callers between reading the reference's component and holding its lock. The close waits until
// none is left: one that read the component before it was cleared then holds the lock (and the
// drain waits for it) or gave up, so nobody touches a lock that is about to be destroyed.
std::atomic<uint64_t> entering{0};

std::atomic_ref<void*> componentWord(CompRef* ref) { return std::atomic_ref<void*>(ref->component); }

}  // namespace

Component* shtcComponentOf(CompRef* ref) { return static_cast<Component*>(componentWord(ref).load()); }

void shtcComponentSet(CompRef* ref, Component* component) { componentWord(ref).store(component); }

Component* shtcComponentEnter(CompRef* ref) {
  entering.fetch_add(1);
  Component* component = shtcComponentOf(ref);
  if (component && component->lock->hqLockAcquire(0, 0) != HQ_OK) component = nullptr;
  entering.fetch_sub(1);
  return component;
}

void shtcComponentLeave(Component* component) { component->lock->hqLockRelease(); }

void shtcComponentClose(CompRef* ref, Component* component) {
  shtcComponentSet(ref, nullptr);
  while (entering.load() != 0) std::this_thread::yield();
  if (!component->lock) return;
  component->lock->hqLockAcquire(1, 1);
  component->lock->hqLockRelease();
}

}  // namespace hq
