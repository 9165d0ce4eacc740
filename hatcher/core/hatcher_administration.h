// The Server Hatcher's own administration methods beside Refresh (operator_admin.h): ending a
// launched server, flushing the runtime's caches, resetting the launch counters, refreshing one
// application server, and the test of whether the server accepts new work.
#pragma once

#include <cstdint>

#include "hq/call_ctx.h"
#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq {

// RefreshApplicationServer's answer for a configuration not read from a metadata server. It is a
// plain value, not a status of the catalogue (the same number as HQ_RC_NO_EVENT).
inline constexpr Status SHTC_RC_NOT_METADATA_SOURCE = 3;

struct Component;
struct HatcherState;

// Stops the launched server with that id (not gracefully).
Status shtcKillSpawnedServer(Component* component, CallCtx* ctx, const RuxUuid* serverID);
// Refreshes one application server from the metadata server: its listed servers are updated or
// added, the others removed (their launched servers abandoned; with shutdown, those of updated
// ones too), then load balancing and the listeners follow. Only a metadata source can be
// refreshed by name: any other source answers the plain value 3 (SHTC_RC_NOT_METADATA_SOURCE), and
// a query the metadata server refuses the plain value 1, neither failing the call. A name that
// cannot go into a query is refused with SHTC_E_KVR_UNSAFE_NAME.
Status shtcRefreshApplicationServer(Component* component, CallCtx* ctx, RuxString* name, uint8_t shutdown);
// The runtime's caches are flushed (the access table is read again at its next use), then each
// cluster of the configuration tells its peers it is available.
Status shtcCacheFlush(Component* component, CallCtx* ctx);
// The launch counters start again from what runs now: launched = running, abandoned = abandoned
// still running; then the runtime's call figures of the component are reset.
Status shtcResetPerformanceCounters(Component* component, CallCtx* ctx);
// HQ_OK while the hosting server accepts work; else why not, from its state word: paused
// SHTC_E_REFUSED_STATE4, pausing SHTC_E_REFUSED_STATE6, stopping (or no server runtime)
// SHTC_E_NOT_ACCEPTING_WORK.
Status shtcCheckAcceptingWork(HatcherState* state);

}  // namespace hq
