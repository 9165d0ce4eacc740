/*
 * Makes a reference-counted event and destroys it together with its record at the last use.
 */
#include "hatcher/launch/services/shared_waiter.h"

#include "hatcher/config/pool_record.h"
#include "hatcher/core/hatcher_state.h"

namespace hq {

SharedWaiter* shtcWaiterMake(HatcherState* state) {
  auto* waiter = poolNew<SharedWaiter>(state->pool);
  if (!waiter) return nullptr;
  EventAttrs attrs{};
  waiter->event = state->kernel->hqEventCreate(&attrs, state->sink, nullptr);
  if (!waiter->event) {
    state->pool->hqPoolFree(waiter);
    return nullptr;
  }
  waiter->pool = state->pool;
  waiter->uses.store(1);
  return waiter;
}

void shtcWaiterDrop(SharedWaiter* waiter) {
  // fetch_sub returns the count before the drop: of two uses, the first drop sees 2 and leaves,
  // the second sees 1 and destroys.
  if (!waiter || waiter->uses.fetch_sub(1) != 1) return;
  waiter->event->release();
  waiter->pool->hqPoolFree(waiter);
}

}  // namespace hq
