// What the administration and load-balancing methods share: failing the call, where its messages
// go, and a use of the component's reference around a call of the runtime's generic server
// administration.
#pragma once

#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/call_failure.h"
#include "hq/rux.h"
#include "hq/rux_server_services.h"
#include "runtime/rux/comp_ref_use.h"

namespace hq {

// The call's status sink, or the hatcher's when the context has none.
inline StatusSink* shtcCallSink(const CallCtx* ctx, const HatcherState* state) {
  return ctx->sink ? ctx->sink : state->sink;
}

// The generic server administration the runtime lends the call, or null when it lends none.
inline RuxServerAdminOps* shtcGenericAdmin(const CallCtx* ctx) {
  return ctx->serverServices ? ctx->serverServices->admin : nullptr;
}

// One call of the generic server administration the runtime lends the call, for the hatcher's
// own component, with a use of its reference held across it. Without the generic services the
// call fails with HQ_E_NOT_SUPPORTED.
template <class Entry>
Status shtcGenericAdminCall(HatcherState* state, CallCtx* ctx, Entry entry) {
  RuxServerAdminOps* admin = shtcGenericAdmin(ctx);
  CompRef* ref = state->compRef;
  if (!admin || !ref) return shtcFailCall(ctx, HQ_E_NOT_SUPPORTED);
  ref->useCount.fetch_add(1);
  Status status = entry(admin, ref);
  hqRuxDropCompRefUse(ctx, ref);
  return status;
}

}  // namespace hq
