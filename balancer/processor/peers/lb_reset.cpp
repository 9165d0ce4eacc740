// lbClusterReset: the parent role moves to another peer. A child only asks its parent (opcode
// 20); the parent picks the new parent, tells it and every child (opcode 14), lets them go and
// joins the new parent as a child. Every loop here is bounded: the child asks at most
// kResetTries times, the parent begins again after a silent target at most kResetTries times,
// and binds to the new parent at most kResetTries times, each kResetPauseMs apart.
#include "balancer/algsupport/peers/lb_peer_messages.h"
#include "balancer/algsupport/remote_calls/lb_remote_calls.h"
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/processor/peers/lb_peer_credentials.h"
#include "balancer/processor/peers/lb_join_lock.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/peers/lb_reset_names.h"
#include "hq/host_event.h"
#include "hq/host_lock.h"
#include "hq/rux.h"
#include "hq/rux_remote.h"
#include "runtime/clock/wait.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"

namespace hq {
namespace {

constexpr int kResetTries = 5;
constexpr int32_t kResetPauseMs = 500;

void pause() { hqWait(nullptr, 0, nullptr, nullptr, 0, kResetPauseMs); }

class Reset {
 public:
  Reset(LbCluster* cluster, CallCtx* ctx, const RuxString* newParent)
      : k_(cluster), p_(cluster->processor), ctx_(ctx), wanted_(newParent), hold_(cluster) {}

  Status run() {
    Status status = HQ_OK;
    for (int round = 0; round < kResetTries; ++round) {
      bool handled = false;
      status = askParent(&handled);
      if (handled) break;
      bool again = false;
      status = asParent(&again);
      if (!again) break;
    }
    if (marked_) {
      k_->parentCallState.add(-LB_CALL_STATE_RESET);
      LbLogName name = lbLogClusterName(k_);
      HQ_LOG_TEXT(p_->runtimeLogger, LOG_DEBUG, "Leaving reset for cluster %.*s", name.length,
                  name.text);
    }
    return status;
  }

 private:
  LbConnInst* firstInstance() const {
    return k_->instances ? static_cast<LbConnInst*>(k_->instances->value) : nullptr;
  }

  void freeText(RuxString*& text) {
    if (text) ctx_->ctxOps->freeString(ctx_, 1, text);
    text = nullptr;
  }

  // The message of opcode about the cluster's first instance, naming `named` as NewParent.
  Status build(uint32_t opcode, const char16_t* named, uint32_t namedLength, RuxString** out) {
    PeerMsgValue value;
    value.kind = LB_VALUE_TEXT;
    value.text = named;
    value.textLength = namedLength;
    Status status =
        lbalgBuildPeerMessage(p_, ctx_, firstInstance(), opcode, named ? &value : nullptr, out);
    if (status != HQ_OK) HQ_LOG_MSG_ERROR(p_->runtimeLogger, LOG_ERROR, status);
    return status;
  }

  // The child branch: *handled when the parent took the request (or it cannot be sent). The
  // parent is read under the cluster lock held shared, and let go before it is contacted,
  // since dropping an unanswering parent takes that lock exclusively.
  Status askParent(bool* handled) {
    Status status = HQ_OK;
    for (int attempt = 0;; ++attempt) {
      LbPeer* parent = lockedParent();
      if (!parent) return status;
      if (attempt == kResetTries) {
        *handled = true;
        return status;
      }
      if (attempt > 0) pause();
      RuxString* text = nullptr;
      status = build(LB_OP_NEWPARENTNOTICE, wanted_ ? wanted_->text() : nullptr,
                     wanted_ ? wanted_->units() : 0, &text);
      if (status != HQ_OK) {
        *handled = true;
        return status;
      }
      Status lockStatus = k_->lock->hqLockAcquire(0, 1);
      if (lockStatus != HQ_OK) {
        freeText(text);
        *handled = true;
        return lockStatus;
      }
      parent = k_->parentPeer;
      status = HQ_OK;
      if (parent) {
        LbRemoteArgs args;
        args.text = text;
        status = lbalgRemoteCall(parent, ctx_, LB_CALL_SERVER_CHANGED, args, nullptr);
      }
      k_->lock->hqLockRelease();
      freeText(text);
      if (status == HQ_OK) {
        *handled = parent != nullptr;
        if (*handled) return HQ_OK;
        continue;
      }
      HQ_LOG_MSG(p_->runtimeLogger, LOG_WARN, LB_MSG_PEER_CONTACT_LOST, lbLogPeerName(parent).text);
      lbalgContactPeer(parent);
    }
  }

  LbPeer* lockedParent() {
    if (k_->lock->hqLockAcquire(0, 1) != HQ_OK) return nullptr;
    LbPeer* parent = k_->parentPeer;
    k_->lock->hqLockRelease();
    return parent;
  }

  void lock() { hold_.take(true); }
  void unlock() { hold_.release(); }

  void logIgnored(const LbPeer* self) {
    LbLogName peer = lbLogPeerName(self);
    LbLogName name = lbLogClusterName(k_);
    LbLogName id = lbLogName(k_->id);
    HQ_LOG_TEXT(p_->runtimeLogger, LOG_DEBUG,
                "This peer %.*s is currently the parent peer for cluster %.*s (%.*s).  The Reset "
                "request will be ignored because it will not change the current parent peer.",
                peer.length, peer.text, name.length, name.text, id.length, id.text);
  }

  void target(LbPeer* peer, uint32_t code) {
    k_->resetTarget = peer;
    k_->peerReset->hqEventPost(code);
  }

  // The new parent, under the cluster lock: null with *status set when the reset ends here.
  LbPeer* choose(Status* status) {
    *status = HQ_OK;
    if (wanted_) {
      LbPeer* found = lbClusterFindPeer(k_, wanted_->text(), wanted_->units());
      target(found, 0);
      if (!found) *status = HQ_E_INVALID_ARG;
      else if (found->isLocal) logIgnored(found);
      return found && !found->isLocal ? found : nullptr;
    }
    for (LbPeer* peer : k_->peers) {
      if (peer->isLocal) {
        target(peer, 0);
        logIgnored(peer);
        return nullptr;
      }
      for (LbPeer* child : k_->children) {
        if (child != peer) continue;
        target(peer, 0);
        return peer;
      }
    }
    target(nullptr, HQ_E_NO_TASK);
    return nullptr;
  }

  // The parent branch; *again when the target did not answer in time and the whole reset is to
  // begin again.
  Status asParent(bool* again) {
    if (!marked_) {
      marked_ = true;
      k_->parentCallState.add(LB_CALL_STATE_RESET);
    }
    k_->peerReset->hqEventReset();
    LbLogName name = lbLogClusterName(k_);
    HQ_LOG_TEXT(p_->runtimeLogger, LOG_DEBUG, "Entering reset for cluster %.*s (state=%u).",
                name.length, name.text, uint32_t(k_->parentCallState.get()));
    lock();
    Status status = HQ_OK;
    LbPeer* next = choose(&status);
    if (next) status = handOver(next, again);
    unlock();
    if (*again) lbalgContactPeer(next);
    return status;
  }

  Status handOver(LbPeer* next, bool* again) {
    LbLogName name = lbLogClusterName(k_);
    LbLogName id = lbLogName(k_->id);
    LbLogName self = lbLogPeerName(k_->localPeer);
    LbLogName target = lbLogPeerName(next);
    HQ_LOG_TEXT(p_->runtimeLogger, LOG_DEBUG,
                "Cluster %.*s (%.*s) has been requested to have its parent peer reset.  The current "
                "parent peer is %.*s and the new parent will be %.*s",
                name.length, name.text, id.length, id.text, self.length, self.text, target.length,
                target.text);
    RuxString* text = nullptr;
    Status status = build(LB_OP_NEWPARENT, next->name ? next->name->text() : nullptr,
                          next->name ? next->name->units() : 0, &text);
    if (status != HQ_OK) return status;
    status = tellTarget(next, text);
    if (status == HQ_E_CLIENT_TIMEOUT || status == HQ_E_NONE_AVAILABLE) {
      *again = true;
      freeText(text);
      return status;
    }
    if (status == HQ_OK) {
      lbPeerDisconnect(next, nullptr);
      lbClusterSendNewParent(p_, ctx_, k_, next, text);
      status = bindTo(next);
    }
    freeText(text);
    return status;
  }

  // The target is told on a connection of its own. It lets its parent (this hatcher) go at once,
  // which ends the connection it reached this hatcher on and every call riding on it: the
  // target's link as a child would carry this call, and its answer would be lost.
  Status tellTarget(LbPeer* next, const RuxString* text) {
    LbPeerCredentials credentials(p_);
    if (Status built = lbPeerBuildCredentials(p_, ctx_, k_, &credentials)) return built;
    RuxBindOptions options;
    options.served = p_->adminObject;
    RuxRemoteInterface* bound = nullptr;
    Status status = ctx_->ctxOps->bindUri(ctx_, next->uri.text, uint32_t(next->uri.length), credentials.text,
                                          credentials.length, &options, &bound);
    if (status != HQ_OK || !bound) return status != HQ_OK ? status : HQ_E_NONE_AVAILABLE;
    // The newest version the target offers: a version-0 peer cannot take opcode 14.
    RuxRemoteInterface* loadBalance = nullptr;
    for (const RuxUuid* iid : {&kLbLoadBalanceV2, &kLbLoadBalanceV1, &kLbLoadBalanceV0}) {
      status = bound->query(ctx_, *iid, &loadBalance, 0);
      if (status == HQ_OK && loadBalance) break;
    }
    bound->release(ctx_, nullptr);
    if (status != HQ_OK || !loadBalance) return status != HQ_OK ? status : HQ_E_NONE_AVAILABLE;
    LbPeer told;
    told.processor = p_;
    told.cluster = k_;
    told.name = next->name;
    told.remote = loadBalance;
    told.remoteVersion = lbalgLoadBalanceVersion(loadBalance);
    told.connState.init(LB_PEER_CONNECTED);
    LbRemoteArgs args;
    args.text = text;
    status = lbalgRemoteCall(&told, ctx_, LB_CALL_SERVER_CHANGED, args, nullptr);
    loadBalance->release(ctx_, nullptr);
    return status;
  }

  // The local peer gives up the parent role and joins `next`: tried again only while the new
  // parent offers no interface yet.
  Status bindTo(LbPeer* next) {
    Status status = HQ_OK;
    for (int attempt = 1; attempt <= kResetTries; ++attempt) {
      status = lbPeerDisconnect(k_->localPeer, next);
      if (status == HQ_OK) break;
      LbLogName target = lbLogPeerName(next);
      bool retry = status == LB_E_NO_INTERFACE;
      HQ_LOG_TEXT(p_->runtimeLogger, LOG_DEBUG,
                  "Attempt to bind to peer%.*s failed during reset attempt with status 0x%8.8x, %s.",
                  target.length, target.text, status, retry ? u"retrying" : u"quitting");
      pause();
      if (!retry) break;
    }
    return status;
  }

  LbCluster* k_;
  LbProcessor* p_;
  CallCtx* ctx_;
  const RuxString* wanted_;
  bool marked_ = false;
  LbClusterLockHold hold_;
};

}  // namespace

Status lbClusterReset(LbCluster* cluster, CallCtx* ctx, const RuxString* newParent) {
  return Reset(cluster, ctx, newParent).run();
}

}  // namespace hq
