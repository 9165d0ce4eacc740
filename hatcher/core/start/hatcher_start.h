// Start and teardown of the Server Hatcher inside its component.
#pragma once

#include "hq/call_ctx.h"
#include "hq/status.h"

namespace hq {

struct Component;

// Completes the state the hosting program published under "SRVHATCH.HANDLE" and loads the first
// configuration. On failure the work is undone and the context holds the failure.
Status shtcHatcherConstruct(Component* component, CallCtx* context);

// Undoes the start: the configuration, the tables, the work queue and the extensions. 0, the
// call-status answer of a configuration failure, or 1 when the context already held an error.
Status shtcHatcherDestruct(Component* component, CallCtx* context);

}  // namespace hq
