/*
 * Carries one information method from entry to return: it reaches the state through the component,
 * holds the configuration lock and remembers the administrator answer. The destructor releases the
 * lock, so pointers into the configuration must not outlive this object.
 */
#include "hatcher/core/info/info_call.h"

#include "hatcher/class/component.h"
#include "hatcher/core/call_failure.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/rux.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"

namespace hq {

InfoCall::InfoCall(Component* component, CallCtx* ctx)
    : ctx_(ctx), state_(component ? component->state : nullptr) {}

InfoCall::~InfoCall() {
  if (configHeld_) state_->configLock->hqLockRelease();
}

Status InfoCall::holdConfig(Busy report) {
  if (configHeld_) return HQ_OK;
  if (state_ && state_->configLock->hqLockAcquire(0, 0) == HQ_OK) {
    if (state_->config) {
      configHeld_ = true;
      return HQ_OK;
    }
    // Given back at once, because the destructor releases only when configHeld_ is set.
    state_->configLock->hqLockRelease();
  }
  if (report == Busy::kPost && ctx_->sink) hqSinkPostMsg(ctx_->sink, HQ_SEV_ERROR, SHTC_E_CONFIG_BUSY);
  if (report == Busy::kLog && state_) HQ_LOG_MSG_ERROR(state_->logger, LOG_ERROR, SHTC_E_CONFIG_BUSY);
  return SHTC_E_CONFIG_BUSY;
}

HatcherConfig* InfoCall::config() const { return configHeld_ ? state_->config : nullptr; }

Status InfoCall::fail(Status code) {
  return shtcFailCall(ctx_, code);
}

Status InfoCall::postAndFail(Status code) {
  if (ctx_->sink) hqSinkPostMsg(ctx_->sink, HQ_SEV_ERROR, code);
  return fail(code);
}

bool InfoCall::administrator() {
  // Minus one means not asked; a missing session, missing authorization or failed query is stored
  // as 0 and not retried.
  if (administrator_ < 0) {
    RuxAuthorization* authorization = ctx_->session ? ctx_->session->authorization() : nullptr;
    uint8_t yes = 0;
    bool answered = authorization && authorization->authorizeCall(ctx_, &yes, ctx_->session) == HQ_OK;
    administrator_ = answered && yes ? 1 : 0;
  }
  return administrator_ == 1;
}

}  // namespace hq
