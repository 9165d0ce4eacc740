// The load's registration of the hatcher's own server component with the runtime.
#pragma once

#include "hq/call_ctx.h"
#include "hq/status.h"

namespace hq {

struct HatcherState;

// A hatcher that the metadata server found by its host (no name given) tells the runtime which
// server component it is: the session option "servercomponent", a reference to the component by
// its name. HQ_OK for any other source; HQ_E_INVALID_ARG (posted) for a name the reference
// cannot quote; else the session's answer.
Status shtcComponentRegister(HatcherState* state, CallCtx* context);

}  // namespace hq
