// lbalgRemoteCall: every LoadBalance call this processor makes on a peer. A remote peer's lock is
// held shared for the whole call, so that a disconnect (which takes it exclusively to drop the
// peer's reference) waits for the calls under way instead of pulling the reference from under
// them. The local peer's calls run in process on this processor's entries and take no peer lock:
// those entries may themselves lock the local peer.
#include <cstring>
#include <string>

#include "balancer/algsupport/remote_calls/lb_remote_call_methods.h"
#include "balancer/algsupport/remote_calls/lb_remote_call_paths.h"
#include "hq/host_lock.h"
#include "hq/mem_pool.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// The version the local peer speaks: its reference is this processor's newest interface.
constexpr uint32_t kLocalVersion = 2;

// What the warning says of a failed call: the peer, the status and the text the peer's
// exception carried (a published name, or nothing).
std::u16string failureText(const LbPeer* peer, Status status, const RuxRemoteFault& fault) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string text;
  if (peer->name) text.assign(peer->name->text(), peer->name->units());
  text += u": 0x";
  for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(status >> shift) & 0xF];
  if (!fault.text.empty()) {
    text += u' ';
    text += fault.text;
  }
  return text;
}

// Step 5 of a failed method: the failure becomes the call's error; a shutting-down peer or one
// without reconnect ports is routine, anything else is worth a warning.
Status mapFailure(LbPeer* peer, CallCtx* ctx, Status status, const RuxRemoteFault& fault) {
  Status mapped = ctx && ctx->callStatus ? ctx->callStatus->failCallStatus(ctx, status) : status;
  Logger* logger = peer->processor ? peer->processor->runtimeLogger : nullptr;
  if (mapped == HQ_E_PROCESS_SHUTDOWN || mapped == HQ_E_LB_NO_RECONNECT_PORTS) {
    HQ_LOG_MSG(logger, LOG_DEBUG, mapped);
    return mapped;
  }
  const std::u16string text = failureText(peer, mapped, fault);
  HQ_LOG_MSG(logger, LOG_WARN, LB_MSG_PEER_SEND_FAILED, text.c_str());
  return mapped == HQ_E_PEER_CALL_FAILED ? LB_E_SERVER_UNAVAILABLE : mapped;
}

Status callLocal(LbPeer* peer, CallCtx* ctx, uint32_t code, const LbRemoteArgs& args,
                 LbRemoteAnswer* answer) {
  if (!lbalgRemoteMethodIndex(code, kLocalVersion)) return HQ_E_NOT_SUPPORTED;
  Status status = lbalgRemoteCallLocal(peer->processor, peer->cluster, ctx, code, args, answer);
  if (status == HQ_OK || status == HQ_E_NOMEM) return status;
  return mapFailure(peer, ctx, status, RuxRemoteFault{});
}

// Under the peer's lock held shared.
Status callRemote(LbPeer* peer, CallCtx* ctx, uint32_t code, const LbRemoteArgs& args,
                  LbRemoteAnswer* answer) {
  RuxRemoteInterface* remote = peer->remote ? peer->remote->asRemote() : nullptr;
  if (peer->connState.get() != LB_PEER_CONNECTED || !remote) return LB_E_RETRY_LAUNCH;
  const uint16_t index = lbalgRemoteMethodIndex(code, peer->remoteVersion);
  if (!index) return HQ_E_NOT_SUPPORTED;
  RuxRemoteFault fault;
  Status status = lbalgRemoteCallWire(peer, remote, ctx, index, code, args, answer, &fault);
  if (answer && fault.exceptionId != RuxUuid{}) {
    answer->raised = 1;
    answer->exceptionText = fault.text;
  }
  if (status == HQ_OK || status == HQ_E_NOMEM) return status;
  return mapFailure(peer, ctx, status, fault);
}

}  // namespace

Status lbalgRemoteCall(LbPeer* peer, CallCtx* ctx, uint32_t code, const LbRemoteArgs& args,
                       LbRemoteAnswer* answer) {
  if (peer->isLocal) return callLocal(peer, ctx, code, args, answer);
  HostLock* lock = peer->lock;
  if (lock) {
    if (Status status = lock->hqLockAcquire(0, 1)) return status;
  }
  Status status = callRemote(peer, ctx, code, args, answer);
  if (lock) lock->hqLockRelease();
  return status;
}

void lbalgRemoteAnswerFree(LbProcessor* processor, LbRemoteAnswer* answer) {
  if (!answer) return;
  if (answer->serverId) processor->pool->hqPoolFree(answer->serverId);
  if (answer->host) processor->pool->hqPoolFree(answer->host);
  answer->serverId = answer->host = nullptr;
  answer->serverIdLength = answer->hostLength = 0;
}

Status lbalgRemoteAnswerText(LbProcessor* processor, const char16_t* text, uint64_t length,
                             char16_t** out, uint32_t* outLength) {
  auto* copy = static_cast<char16_t*>(
      processor->pool->hqPoolAlloc(sizeof(char16_t) * (length + 1), 0));
  if (!copy) return HQ_E_NOMEM;
  if (length) std::memcpy(copy, text, sizeof(char16_t) * length);
  copy[length] = 0;
  *out = copy;
  *outLength = static_cast<uint32_t>(length);
  return HQ_OK;
}

uint32_t lbalgLoadBalanceVersion(RuxInterface* reference) {
  RuxRemoteInterface* remote = reference ? reference->asRemote() : nullptr;
  if (!remote) return kLocalVersion;
  const RuxUuid& iid = remote->interfaceId();
  if (iid == kLbLoadBalanceV0) return 0;
  if (iid == kLbLoadBalanceV1) return 1;
  return 2;
}

}  // namespace hq
