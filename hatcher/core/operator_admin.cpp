/*
 * Supplies the operator's bye and refresh commands. Both go through callAsInternalCaller, which
 * binds a call context, runs the method and ends the context. Stopping means raising SIGTERM in
 * the own process, so a stop returns before the server is down.
 */
#include "hatcher/core/operator_admin.h"

#include <signal.h>
#include <unistd.h>

#include <new>

#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/operator_protocol.h"
#include "hq/rux.h"
#include "runtime/frame/log.h"
#include "runtime/rux/session_bind.h"

namespace hq {

namespace {

using Method = Status (*)(HatcherState* state, CallCtx* context);

// One call on the own component: a fresh context whose sink also reaches the kernel's default
// sink for the call; a failure becomes the context's result and the call-status answer.
Status callAsInternalCaller(HatcherState* state, Method method) {
  // The bind is given HQ_CALL_CTX_SIZE bytes, so the storage is reserved at that size instead of
  // as a plain CallCtx.
  alignas(CallCtx) unsigned char storage[HQ_CALL_CTX_SIZE];
  CallCtx* context = new (storage) CallCtx{};
  Status status = hqRuxSessionBind(context, HQ_CALL_CTX_SIZE, nullptr);
  // Without a bound context the method cannot run, so the failure goes to the log.
  if (status != HQ_OK) {
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, status);
    return status;
  }
  StatusSink* defaultSink = state->kernel->statusSink();
  if (context->sink && defaultSink) context->sink->hqSinkLink(defaultSink, 0);
  status = method(state, context);
  // Unlinked before the context ends, so that the default sink is attached for this call only.
  if (context->sink && defaultSink) context->sink->hqSinkLink(nullptr, 0);
  if (status != HQ_OK) {
    context->resultCode = status;
    status = context->callStatus->failCallStatus(context, status);
  }
  hqRuxCtxEnd(context);
  return status;
}

Status refreshOwnComponent(HatcherState* state, CallCtx* context) {
  // No component means nothing to refresh, which counts as a failed refresh.
  if (!state->component) return SHTC_E_REFRESH_507;
  return shtcRefresh(state->component, context);
}

Status stopServer(HatcherState* state) { return callAsInternalCaller(state, shtcStopOwnServer); }
Status refresh(HatcherState* state) { return callAsInternalCaller(state, refreshOwnComponent); }

constexpr OperatorAdministration kAdministration = {stopServer, refresh};

}  // namespace

Status shtcStopOwnServer(HatcherState*, CallCtx*) {
  return ::kill(::getpid(), SIGTERM) == 0 ? HQ_OK : HQ_E_NOT_SUPPORTED;
}

Status shtcStopOwnServerFailed(HatcherState* state, Status failure) {
  uint32_t none = 0;
  // Only the first failure is kept: if stopStatus already holds one, the exchange changes nothing.
  // It is stored before the signal so that the stop can find it.
  state->stopStatus.compare_exchange_strong(none, failure);
  return shtcStopOwnServer(state, nullptr);
}

const OperatorAdministration* shtcOperatorAdministration() { return &kAdministration; }

}  // namespace hq
