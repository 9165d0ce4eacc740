/*
 * Passes a refusal through the context's call status; without a context or a call status the bare
 * code is returned.
 */
#include "platform/rux/services/call_failure.h"

#include "hq/rux.h"

namespace hq::rux {

Status refuseCall(CallCtx* ctx, Status code) {
  return ctx && ctx->callStatus ? ctx->callStatus->failCallStatus(ctx, code) : code;
}

}  // namespace hq::rux
