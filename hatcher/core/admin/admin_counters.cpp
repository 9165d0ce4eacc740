// ResetPerformanceCounters: the launch counters start again from what runs now, then the runtime
// resets its own call figures of the component.
#include <atomic>

#include "hatcher/class/component.h"
#include "hatcher/core/admin/admin_call.h"
#include "hatcher/core/hatcher_administration.h"

namespace hq {
namespace {

// Each counter changes on other threads meanwhile: the source is read again until the store
// lands on an unchanged target.
void resetTo(std::atomic<uint64_t>& counter, const std::atomic<uint64_t>& source) {
  uint64_t seen = counter.load();
  while (!counter.compare_exchange_weak(seen, source.load())) {
  }
}

}  // namespace

Status shtcResetPerformanceCounters(Component* component, CallCtx* ctx) {
  HatcherState* state = component->state;
  resetTo(state->serversLaunched, state->serversRunning);
  resetTo(state->abandonedTotal, state->abandonedRunning);
  return shtcGenericAdminCall(state, ctx, [&](RuxServerAdminOps* admin, CompRef* ref) {
    return admin->resetPerformanceCounters(ref, ctx, 0);
  });
}

}  // namespace hq
