// Who hears of a launched server through the component's events when access security is on: a
// subscriber to whom ListLaunchedServers would show the server's row.
#pragma once

#include "hq/call_ctx.h"
#include "hq/rux_data.h"

namespace hq {

struct Component;
struct HatcherState;

// Whether the caller of `ctx` (its session and user name) may see the launched server `server`:
// the rule of the launched list, asked with the configuration lock taken shared without waiting
// (a busy configuration leaves only the administrator). False for a server that is
// not in the launched-server table.
bool shtcInfoShowsLaunched(Component* component, CallCtx* ctx, const RuxUuid& server);

// Whether `server` is still in the launched-server table.
bool shtcInfoLaunchedKnown(HatcherState* state, const RuxUuid& server);

}  // namespace hq
