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

// Asks the hosting program to stop the Server Hatcher's server: srvhatch stops on SIGTERM through
// the same path as the class's stop, after the reply has been sent.
Status shtcStopOwnServer(HatcherState* state, CallCtx* context);
// The same stop for a failure: the state keeps its status, so that the hosting program ends with
// the failure rather than as after a stop it was asked for.
Status shtcStopOwnServerFailed(HatcherState* state, Status failure);

}  // namespace hq
