// How a method of the Server Hatcher fails its call: the code becomes the call's result code and
// goes to the runtime's call-status table, whose answer the method returns.
#pragma once

#include "hq/call_ctx.h"
#include "hq/rux.h"

namespace hq {

// Without a call-status table (a context no runtime bound) the code itself is the answer.
inline Status shtcFailCall(CallCtx* ctx, Status code) {
  ctx->resultCode = code;
  return ctx->callStatus ? ctx->callStatus->failCallStatus(ctx, code) : code;
}

}  // namespace hq
