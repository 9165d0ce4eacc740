// The waiter a launch makes for its own hand-over (pooled and delayed-connection servers): the
// child and the launch request each hold a use, and the last use destroys the event, so neither
// the child's release nor Connect Back can post it after it is gone.
#pragma once

#include <atomic>
#include <cstdint>

#include "hq/host_event.h"
#include "hq/mem_pool.h"

namespace hq {

struct HatcherState;

struct SharedWaiter {
  HostEvent* event;
  MemPool* pool;
  std::atomic<uint32_t> uses;
};

// A new event with one use; null when it cannot be made.
SharedWaiter* shtcWaiterMake(HatcherState* state);
inline SharedWaiter* shtcWaiterHold(SharedWaiter* waiter) {
  if (waiter) waiter->uses.fetch_add(1);
  return waiter;
}
// Ends one use; the last destroys the event. Null does nothing.
void shtcWaiterDrop(SharedWaiter* waiter);

}  // namespace hq
