#include "hatcher/core/operator/operator_admin.h"

#include <new>

#include "hatcher/class/server_hatcher_desc.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/operator/operator_protocol.h"
#include "hq/rux.h"
#include "runtime/frame/log.h"
#include "runtime/rux/session_bind.h"
#include "shtc_interfaces.h"

namespace hq {

namespace {

// The component's interface `Itf` (identifier `iid`), reached through the runtime as any
// in-process caller reaches it, for one call of `method`.
template <class Itf>
Status callThrough(HatcherState* state, CallCtx* context, const RuxUuid& iid,
                   Status (Itf::*method)(CallCtx*)) {
  if (!state->compRef) return HQ_RC_NO_INSTANCE;
  RuxInterface* reference = nullptr;
  Status status = context->ctxOps->queryInterfaceOut(state->compRef, context, &iid, &reference);
  if (status != HQ_OK) return status;
  status = (static_cast<Itf*>(reference)->*method)(context);
  reference->release(context, nullptr);
  return status;
}

// One call on the own component as the internal caller: the process's own user, whom the access
// file may or may not make an administrator. The context's sink also reaches the kernel's
// default sink for the call.
template <class Itf>
Status callAsInternalCaller(HatcherState* state, const RuxUuid& iid,
                            Status (Itf::*method)(CallCtx*)) {
  BoundCallCtx bound;
  if (bound.status() != HQ_OK) {
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, bound.status());
    return bound.status();
  }
  CallCtx* context = bound.get();
  StatusSink* defaultSink = state->kernel->statusSink();
  if (context->sink && defaultSink) context->sink->hqSinkLink(defaultSink, 0);
  Status status = callThrough(state, context, iid, method);
  if (context->sink && defaultSink) context->sink->hqSinkLink(nullptr, 0);
  return status;
}

constexpr const RuxUuid& kServerAdministration = kServerHatcherClass.interfaces[4].iid;
constexpr const RuxUuid& kHatcherAdministration2 = kServerHatcherClass.interfaces[11].iid;

Status stopServer(HatcherState* state) {
  return callAsInternalCaller(state, kServerAdministration, &ServerAdministration_1_0::StopServer);
}
Status refresh(HatcherState* state) {
  return callAsInternalCaller<HatcherAdministration_1_1>(state, kHatcherAdministration2,
                                                         &HatcherAdministration_1_1::Refresh);
}

constexpr OperatorAdministration kAdministration = {stopServer, refresh};

}  // namespace

const OperatorAdministration* shtcOperatorAdministration() { return &kAdministration; }

}  // namespace hq
