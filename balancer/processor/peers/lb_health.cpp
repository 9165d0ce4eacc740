// lbClusterCheckHealth: a parent that does not hold every peer as a child asks the others how
// many peers they hold and hands the parent role to one that holds more, so that a cluster split
// into several stars joins again under the largest.
//
// Placement must not wait for silent peers: what the check needs of the cluster is copied under
// the cluster lock, the peers are bound and asked with no lock held (each for up to
// repairTimeout), and the lock is taken again to act only when the cluster is still as it was;
// otherwise the check runs again within a minute.
#include <algorithm>
#include <string>
#include <vector>

#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/remote_calls/lb_remote_calls.h"
#include "balancer/model/lb_clock.h"
#include "balancer/processor/peers/lb_health_count.h"
#include "balancer/processor/peers/lb_join_lock.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/peers/lb_reset_names.h"
#include "balancer/processor/lifecycle/lb_start_config.h"
#include "hq/host_lock.h"
#include "hq/kernel.h"
#include "hq/rux.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

// The longest a cluster whose check is not done waits for the next one.
constexpr uint64_t kRecheckMs = 60000;

std::u16string copy(const RuxString* text) {
  return text ? std::u16string(text->text(), text->units()) : std::u16string();
}

// The answers for which a peer is passed over as a potential parent, and the line that says why.
struct PassOver {
  Status status;
  const char16_t* format;  // (cluster name, peer name)
};
constexpr PassOver kPassOver[] = {
    {LB_E_NO_INTERFACE,
     u"CheckClusterHealth: (%.*s) Peer (%.*s) is not currently accessible, therefore checking this "
     u"peer will be skipped."},
    {HQ_E_PEER_502,
     u"CheckClusterHealth: (%.*s) Peer (%.*s) is currently a child peer, therefore this peer will "
     u"not be considered as a potential new parent."},
    {HQ_E_CLIENT_TIMEOUT,
     u"CheckClusterHealth: (%.*s) Peer (%.*s) is currently not available, and may be terminating, "
     u"therefore this peer will not be considered as a potential new parent."},
};

// One peer as the cluster held it when the check began.
struct Candidate {
  LbPeer* peer = nullptr;
  std::u16string name;
  std::u16string uri;
  bool local = false;
};

class HealthCheck {
 public:
  HealthCheck(LbProcessor* processor, LbCluster* cluster, CallCtx* ctx, Logger* logger)
      : p_(processor), k_(cluster), ctx_(ctx), log_(logger), name_(lbLogClusterName(cluster)), hold_(cluster) {}

  ~HealthCheck() {
    if (held_) held_->release(ctx_, nullptr);
    lbalgFreeCredentials(p_, credentials_, credentialsLength_);
  }

  // True when the check is done (the request may be cleared).
  bool run(Status* status) {
    lock();
    bool done = false;
    bool skip = nothingToCheck();
    if (!skip) snapshot();
    unlock();
    if (skip) return true;
    if (!ask(status)) return false;
    if (!chosen_) {
      HQ_LOG_TEXT(log_, LOG_DEBUG, "CheckClusterHealth: (%.*s) Unexpected error invalid peer index",
                  name_.length, name_.text);
      return false;
    }
    lock();
    if (!unchanged()) {
      HQ_LOG_TEXT(log_, LOG_DEBUG,
                  "CheckClusterHealth: (%.*s) The cluster changed while its peers were asked, so "
                  "the health check will run again.",
                  name_.length, name_.text);
    } else if (chosen_->isLocal) {
      HQ_LOG_TEXT(log_, LOG_DEBUG,
                  "CheckClusterHealth: This peer is the current parent of cluster %.*s and should "
                  "remain parent of this cluster.",
                  name_.length, name_.text);
      done = (k_->peers.count - 1) / 2 < k_->children.count;
    } else {
      done = handOver(status);
    }
    unlock();
    return done;
  }

 private:
  void lock() { hold_.take(true); }
  void unlock() { hold_.release(); }

  bool isChild(const LbPeer* peer) const {
    return std::find(k_->children.begin(), k_->children.end(), peer) != k_->children.end();
  }

  bool nothingToCheck() {
    if (k_->peers.count == 1) {
      HQ_LOG_TEXT(log_, LOG_DEBUG,
                  "CheckClusterHealth: Cluster %.*s only has a single peer, so health check is "
                  "skipped",
                  name_.length, name_.text);
      return true;
    }
    if (k_->peers.count - 1 == k_->children.count) {
      HQ_LOG_TEXT(log_, LOG_DEBUG,
                  "CheckClusterHealth: Cluster %.*s has all configured peers connected, so health "
                  "check is skipped",
                  name_.length, name_.text);
      return true;
    }
    if (LbPeer* parent = k_->parentPeer) {
      LbLogName named = lbLogPeerName(parent);
      HQ_LOG_TEXT(log_, LOG_DEBUG,
                  "CheckClusterHealth: (%.*s) The health check is to be performed on parent peers "
                  "only.  Peer %.*s is our parent, therefore health check is skipped.",
                  name_.length, name_.text, named.length, named.text);
      return true;
    }
    return false;
  }

  // Under the lock: the peers to ask, in order, and what must not change meanwhile.
  void snapshot() {
    children_.assign(k_->children.begin(), k_->children.end());
    peerCount_ = k_->peers.count;
    localCount_ = uint32_t(k_->children.count) + 1;
    userId_.assign(k_->userId.text ? k_->userId.text : u"", size_t(k_->userId.length));
    for (LbPeer* peer : k_->peers) {
      if (isChild(peer)) {
        LbLogName named = lbLogPeerName(peer);
        HQ_LOG_TEXT(log_, LOG_DEBUG,
                    "CheckClusterHealth: (%.*s) Peer (%.*s) is one of our child peers, therefore "
                    "checking this peer will be skipped.",
                    name_.length, name_.text, named.length, named.text);
        continue;
      }
      Candidate candidate;
      candidate.peer = peer;
      candidate.name = copy(peer->name);
      candidate.local = peer->isLocal != 0;
      if (peer->uri.text) candidate.uri.assign(peer->uri.text, size_t(peer->uri.length));
      candidates_.push_back(std::move(candidate));
    }
  }

  bool unchanged() const {
    return !k_->parentPeer && k_->peers.count == peerCount_ &&
           std::equal(children_.begin(), children_.end(), k_->children.begin(),
                      k_->children.end());
  }

  // With no lock held: every candidate's count. False when the check ends here.
  bool ask(Status* status) {
    uint32_t best = 0;
    for (const Candidate& candidate : candidates_) {
      int length = int(candidate.name.size());
      const char16_t* named = candidate.name.c_str();
      if (candidate.local) {
        if (localCount_ <= best) continue;
        best = localCount_;
        choose(candidate.peer, nullptr);
        HQ_LOG_TEXT(log_, LOG_DEBUG,
                    "CheckClusterHealth: (%.*s) Peer %.*s (count=%u) is currently recognized as "
                    "the preferred parent peer for this cluster.",
                    name_.length, name_.text, length, named, best);
        continue;
      }
      uint32_t count = 0;
      RuxRemoteInterface* info = nullptr;
      // Until its back-off has passed, a peer counts as not accessible, as it was at its last try.
      Status asked = LB_E_NO_INTERFACE;
      if (candidate.peer->healthBind.due(lbNowMs())) {
        if (!bindOf(candidate, status)) return false;
        asked = askRecorded(candidate.peer, &count, &info);
      }
      if (passedOver(asked, length, named)) continue;
      if (asked != HQ_OK) {
        HQ_LOG_TEXT(log_, LOG_DEBUG,
                    "CheckClusterHealth: (%.*s) Unexpected error obtaining peer count: 0x%8.8x",
                    name_.length, name_.text, asked);
        if (asked != HQ_E_NO_TASK) HQ_LOG_MSG(log_, LOG_DEBUG, asked);
        *status = asked;
        return false;
      }
      if (count + 1 <= best) {
        info->release(ctx_, nullptr);
        continue;
      }
      best = count + 1;
      choose(candidate.peer, info);
      HQ_LOG_TEXT(log_, LOG_DEBUG,
                  "CheckClusterHealth: (%.*s) Peer %.*s (count=%u) is currently recognized as a "
                  "potential new parent peer for this cluster.",
                  name_.length, name_.text, length, named, best);
    }
    return true;
  }

  // A peer that could not be reached is not bound again before its back-off has passed: the
  // check runs on every walk of the timer while it is not done, and a walk comes with nearly
  // every client, so a peer that is gone would be knocked on as often as clients arrive.
  Status askRecorded(LbPeer* peer, uint32_t* count, RuxRemoteInterface** info) {
    Status asked = lbHealthReadPeerCount(ctx_, bind_, itemName(), count, info);
    if (asked == LB_E_NO_INTERFACE || asked == HQ_E_CLIENT_TIMEOUT)
      peer->healthBind.failed(lbNowMs());
    else
      peer->healthBind.answered();
    return asked;
  }

  // True when the answer passes the peer over (logged why); the check goes on with the next.
  bool passedOver(Status asked, int length, const char16_t* named) const {
    for (const PassOver& row : kPassOver) {
      if (row.status != asked) continue;
      if (hqLogGate(log_, LOG_DEBUG))
        hqLogWriteText(log_, LOG_DEBUG, 0, __LINE__, __FILE__,
                       hqLogFormat(log_, row.format, 0, name_.length, name_.text, length, named),
                       nullptr);
      return true;
    }
    return false;
  }

  void choose(LbPeer* peer, RuxRemoteInterface* info) {
    if (held_) held_->release(ctx_, nullptr);
    held_ = info;
    chosen_ = peer;
  }

  std::u16string itemName() const {
    return u"LogicalServer." + std::u16string(name_.text, size_t(name_.length)) + u".ActivePeers";
  }

  // The connection options of a candidate; the credentials are looked up once, on first need.
  bool bindOf(const Candidate& candidate, Status* status) {
    if (p_->loadMode == LB_LOAD_BY_ID && !p_->trustedPeers && !credentials_) {
      Status built = lbalgBuildCredentials(p_, ctx_, userId_.data(), uint32_t(userId_.size()),
                                           &credentials_, &credentialsLength_);
      if (built != HQ_OK) {
        *status = built;
        return false;
      }
    }
    bind_.uri = candidate.uri;
    bind_.credentials = credentials_;
    bind_.credentialsLength = credentialsLength_;
    bind_.served = p_->adminObject;
    bind_.timeoutMs = p_->repairTimeout * 1000;
    if (p_->repairTimeout)
      HQ_LOG_TEXT(p_->runtimeLogger, LOG_DEBUG, "Peer %.*s connection attempt will wait for %u seconds.",
                  int(candidate.name.size()), candidate.name.c_str(), p_->repairTimeout);
    return true;
  }

  // Under the lock, the cluster unchanged: the chosen remote peer becomes the parent.
  bool handOver(Status* status) {
    LbPeer* next = chosen_;
    LbLogName named = lbLogPeerName(next);
    HQ_LOG_TEXT(log_, LOG_DEBUG, "CheckClusterHealth: Peer %.*s will now be made the parent of cluster %.*s.",
                named.length, named.text, name_.length, name_.text);
    if (k_->children.count > 0) {
      Status sent = lbClusterSendNewParent(p_, ctx_, k_, next, nullptr);
      if (sent != HQ_OK) {
        HQ_LOG_TEXT(log_, LOG_DEBUG,
                    "CheckClusterHealth: (%.*s) Unexpected error cannot send update to peers: 0x%8.8x",
                    name_.length, name_.text, sent);
        *status = sent;
        return false;
      }
    }
    RuxRemoteInterface* loadBalance = nullptr;
    Status found = held_->query(ctx_, kLbLoadBalanceV1, &loadBalance, bind_.timeoutMs);
    if (found != HQ_OK || !loadBalance) {
      std::u16string uri(next->uri.text ? next->uri.text : u"", size_t(next->uri.length));
      std::u16string clusterName(name_.text, size_t(name_.length));
      std::u16string id = copy(k_->id);
      HQ_LOG_MSG(log_, LOG_INFO, LB_MSG_NO_INTERFACE, uri.c_str(), clusterName.c_str(), id.c_str());
      *status = LB_E_NO_INTERFACE;
      return false;
    }
    Status joined = lbClusterSetParent(k_, ctx_, next, loadBalance);
    if (joined == HQ_OK) {
      for (LbListNode* node = next->instances; node; node = node->next) {
        auto* instance = static_cast<LbConnInst*>(node->value);
        if (lbalgConnInstLock(instance, 1, 1, 0) != HQ_OK) continue;
        if (instance->state == LB_INST_REMOTE)
          instance->state = k_->peerObject == LB_PEER_OBJECT_SERVER ? LB_INST_RUNNING : LB_INST_IDLE;
        lbalgConnInstUnlock(instance, 0);
      }
      joined = lbClusterNegotiate(p_, k_);
    }
    if (joined != HQ_OK) {
      HQ_LOG_TEXT(log_, LOG_DEBUG,
                  "CheckClusterHealth: (%.*s) Unexpected error cannot negotiate with new peer: 0x%8.8x",
                  name_.length, name_.text, joined);
      *status = joined;
      return false;
    }
    if (k_->parentPeer) k_->isParent = 1;
    return true;
  }

  LbProcessor* p_;
  LbCluster* k_;
  CallCtx* ctx_;
  Logger* log_;
  LbLogName name_;
  std::vector<Candidate> candidates_;
  std::vector<LbPeer*> children_;
  int32_t peerCount_ = 0;
  uint32_t localCount_ = 0;
  std::u16string userId_;
  char16_t* credentials_ = nullptr;
  uint32_t credentialsLength_ = 0;
  LbHealthBind bind_;
  LbPeer* chosen_ = nullptr;
  RuxRemoteInterface* held_ = nullptr;
  LbClusterLockHold hold_;
};

}  // namespace

Status lbClusterCheckHealth(LbProcessor* processor, LbCluster* cluster, uint64_t* waitMs) {
  RuxFactoryCell cell{processor->sessionFactory, processor->pool};
  BoundCallCtx bound(&cell);
  if (bound.status() != HQ_OK) return bound.status();
  Logger* logger =
      hqKernel->loggerService()->hqLoggerByName(u"Rux.LoadBalancing.Runtime.Health", 32);
  Status status = HQ_OK;
  bool done = HealthCheck(processor, cluster, bound.get(), logger).run(&status);
  if (done) cluster->healthCheckRequest.swap(1, 0);
  if (cluster->healthCheckRequest.get() != 0) *waitMs = std::min<uint64_t>(*waitMs, kRecheckMs);
  return status;
}

}  // namespace hq
