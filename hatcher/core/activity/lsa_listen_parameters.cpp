// GetListenParameters: the two further texts of the configuration's SSL options, handed to the
// launched server once. The flag is claimed before the array is made, so two calls at once
// cannot both have it; a call the runtime could not answer gives it back.
#include <cstring>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/activity/launched_server_activity.h"
#include "hatcher/core/activity/lsa_prologue.h"
#include "hatcher/launch/children/child_rec.h"
#include "hq/rux.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// Element `index` becomes a copy of the text; an unset text leaves the element empty.
Status putText(CallCtx* ctx, RuxArray* array, uint64_t index, const char16_t* text, uint64_t length) {
  if (!text) return HQ_OK;
  RuxString* copy = nullptr;
  Status status = ctx->ctxOps->newString(ctx, 1, static_cast<uint32_t>(length), &copy);
  if (status != HQ_OK) return status;
  std::memcpy(copy->text(), text, length * sizeof(char16_t));
  array->strings()[index] = copy;
  return HQ_OK;
}

// The last of the two texts first.
Status makeParameters(CallCtx* ctx, const SslOptions* ssl, RuxArray** out) {
  RuxArray* array = nullptr;
  Status status = ctx->ctxOps->newArray(ctx, 1, RUX_ARRAY_STRING, 0, 2, &array);
  if (status != HQ_OK) return status;
  if (ssl) {
    status = putText(ctx, array, 0, ssl->extra2, ssl->extra2Length);
    if (status == HQ_OK) status = putText(ctx, array, 1, ssl->extra1, ssl->extra1Length);
  }
  if (status != HQ_OK) {
    ctx->ctxOps->freeArray(ctx, 1, 1, RUX_ARRAY_STRING, 0, array);
    return status;
  }
  *out = array;
  return HQ_OK;
}

}  // namespace

Status shtcLsaGetListenParameters(Component* component, CallCtx* ctx, const RuxUuid* uniqueId, RuxArray** out) {
  *out = nullptr;
  LsaCall call(component, ctx, uniqueId, "GetListenParameters", SHTC_LSA_GENERATION);
  if (!call.ok()) return call.answer();
  ChildRec* child = call.child();
  uint8_t unsent = 0;
  if (!child->listenParametersSent.compare_exchange_strong(unsent, 1)) {
    HQ_LOG_MSG(call.state()->logger, LOG_FATAL, HQ_E_LISTEN_PARAMS_USED);
    return call.fail(HQ_E_LISTEN_PARAMS_USED);
  }
  Status status = makeParameters(ctx, call.config()->sslOptions, out);
  if (status != HQ_OK) child->listenParametersSent.store(0);
  return status;
}

}  // namespace hq
