// The common front of the LaunchedServerActivity methods. The caller check comes right after the
// record is found: a refused caller learns nothing of the record (not even whether its
// configuration is current) and changes nothing.
#include "hatcher/core/activity/lsa_prologue.h"

#include "hatcher/class/component.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/call_failure.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/activity/launched_servers.h"
#include "hatcher/launch/children/child_rec.h"
#include "hq/rux.h"
#include "runtime/frame/log.h"

namespace hq {

bool shtcLsaCallerAllowed(const CallCtx* ctx, const ChildRec* child) {
  if (ctx->connectionId == 0) return true;
  // A server not yet registered holds 0 here, which cannot equal the nonzero id of a remote
  // caller, so remote calls for it are refused.
  return ctx->connectionId == child->registrationConnection.load(std::memory_order_acquire);
}

LsaCall::LsaCall(Component* component, CallCtx* ctx, const RuxUuid* serverId, const char* method,
                 uint32_t flags)
    : ctx_(ctx), state_(component ? component->state : nullptr) {
  // Without a state there is no lock or logger to use, so the call fails before touching either.
  if (!state_) {
    answer_ = fail(SHTC_E_SERVER_UNKNOWN);
    return;
  }
  if (state_->configLock->hqLockAcquire(0, 0) != HQ_OK) {
    HQ_LOG_MSG(state_->logger, LOG_ERROR, SHTC_E_SERVER_UNKNOWN);
    answer_ = fail(SHTC_E_SERVER_UNKNOWN);
    return;
  }
  // Recorded at once, so that the destructor releases the lock on the early returns below too.
  configHeld_ = true;
  if (!state_->config) {
    HQ_LOG_MSG(state_->logger, LOG_ERROR, SHTC_E_SERVER_UNKNOWN);
    // SHTC_LSA_ABSENT_OK excuses a missing configuration or record, but not a missing state or a
    // refused lock. ok() stays false even when the answer is HQ_OK.
    answer_ = (flags & SHTC_LSA_ABSENT_OK) ? HQ_OK : fail(SHTC_E_SERVER_UNKNOWN);
    return;
  }
  findRecord(serverId, method, flags);
}

void LsaCall::findRecord(const RuxUuid* serverId, const char* method, uint32_t flags) {
  node_ = state_->launchedServers->hqMapFind(
      HQ_MAP_HOLD, reinterpret_cast<const char16_t*>(serverId->bytes), sizeof serverId->bytes);
  if (!node_) {
    // This flag is tested first, so with both flags set the message is still posted and the answer
    // is HQ_OK.
    if (flags & SHTC_LSA_ABSENT_OK) {
      if (ctx_->sink) hqSinkPostMsg(ctx_->sink, HQ_SEV_ERROR, SHTC_E_CONTEXT_503);
      answer_ = HQ_OK;
    } else {
      answer_ = (flags & SHTC_LSA_UNKNOWN_QUIET) ? fail(SHTC_E_CONTEXT_503) : postAndFail(SHTC_E_CONTEXT_503);
    }
    return;
  }
  child_ = static_cast<ChildRec*>(node_->value);
  def_ = child_->serverDef;
  if (!shtcLsaCallerAllowed(ctx_, child_)) {
    HQ_LOG_TEXT(state_->logger, LOG_WARN,
                "LaunchedServerActivity %hs for child %u refused: the caller %.*s is not on the "
                "connection that registered that server",
                method, child_->childId, int(ctx_->userName ? ctx_->userNameLength : 0),
                ctx_->userName ? ctx_->userName : u"");
    answer_ = fail(HQ_E_PERMISSION_DENIED);
    return;
  }
  // markClosed sets the generation of a server it does not keep to 0, so later calls from that
  // server fail here unless the current generation is 0 too.
  if ((flags & SHTC_LSA_GENERATION) && child_->configGeneration != state_->generation.load()) {
    HQ_LOG_MSG(state_->logger, LOG_ERROR, SHTC_E_SERVER_UNKNOWN);
    answer_ = fail(SHTC_E_SERVER_UNKNOWN);
    return;
  }
  // Must come before holdAppServer, which returns at once while ok_ is false and clears it again
  // on failure.
  ok_ = true;
  if (flags & SHTC_LSA_APP_SERVER) holdAppServer();
}

LsaCall::~LsaCall() {
  // Each release goes by its own flag or pointer, not by ok_, so a prologue that stopped halfway
  // frees just what it took. def_ is the definition the lock left, which may differ from the
  // record's.
  if (appServerHeld_) shtcAppServerUnlock(0, def_);
  if (node_) state_->launchedServers->hqMapUnhold(node_);
  if (configHeld_) state_->configLock->hqLockRelease();
}

HatcherConfig* LsaCall::config() const { return state_ ? state_->config : nullptr; }

// A record without a definition cannot be acted on: it is answered as a definition that went.
Status LsaCall::holdAppServer() {
  if (!ok_) return answer_;
  // A repeated request does not lock twice, which matters because the destructor unlocks once.
  if (appServerHeld_) return HQ_OK;
  Status status = def_ ? shtcAppServerLock(state_->config, &def_, 1, &appServerHeld_) : SHTC_E_SERVER_UNKNOWN;
  // Both tests are needed, as the lock may replace def_ and callers use def() without checking it
  // for null.
  if (status == HQ_OK && def_) return HQ_OK;
  HQ_LOG_MSG(state_->logger, LOG_ERROR, SHTC_E_SERVER_UNKNOWN);
  ok_ = false;
  answer_ = fail(SHTC_E_SERVER_UNKNOWN);
  return answer_;
}

Status LsaCall::fail(Status code) {
  return shtcFailCall(ctx_, code);
}

Status LsaCall::postAndFail(Status code) {
  if (ctx_->sink) hqSinkPostMsg(ctx_->sink, HQ_SEV_ERROR, code);
  return fail(code);
}

}  // namespace hq
