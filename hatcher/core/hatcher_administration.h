// The Server Hatcher's own administration methods beside Refresh (operator_admin.h): ending a
// launched server, flushing the runtime's caches, resetting the launch counters, refreshing one
// application server, and the test of whether the server accepts new work.
#pragma once

#include <cstdint>

#include "hq/call_ctx.h"
#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq {

struct Component;
struct HatcherState;

// Stops the launched server with that id (not gracefully).
Status shtcKillSpawnedServer(Component* component, CallCtx* ctx, const RuxUuid* serverID);
// Refreshes one application server from its source. Only a metadata source can be refreshed by
// name; any other source answers the plain value 3 without failing the call.
Status shtcRefreshApplicationServer(Component* component, CallCtx* ctx, RuxString* name, uint8_t shutdown);
// The runtime's caches are flushed (the access table is read again at its next use), then each
// cluster of the configuration tells its peers it is available.
Status shtcCacheFlush(Component* component, CallCtx* ctx);
// The launch counters start again from what runs now: launched = running, abandoned = abandoned
// still running; then the runtime's call figures of the component are reset.
Status shtcResetPerformanceCounters(Component* component, CallCtx* ctx);
// HQ_OK while the server accepts work; else why not (paused, pausing, stopping or no runtime).
Status shtcCheckAcceptingWork(HatcherState* state);

}  // namespace hq
