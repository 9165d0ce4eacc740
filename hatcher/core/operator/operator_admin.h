// The Server Hatcher's own administration as the operator reaches it: each command runs as an
// internal caller with a call context bound for it.
#pragma once

#include "hq/call_ctx.h"
#include "hq/status.h"

namespace hq {

struct Component;
struct HatcherState;

// Rebuilds the whole configuration: the old one torn down, the source read again. A refresh that
// finds another running, or one that finished while it waited, does nothing and answers 0. A
// failed teardown or load stops the Server Hatcher and fails the call.
Status shtcRefresh(Component* component, CallCtx* context);

// Stops the Server Hatcher for a failure (srvhatch stops on SIGTERM, as after StopServer): the
// state keeps the failure's status, so that the hosting program ends with the failure rather than
// as after a stop it was asked for.
Status shtcStopOwnServerFailed(HatcherState* state, Status failure);

}  // namespace hq
