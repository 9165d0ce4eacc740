// One walk of "TimerThread" over the clusters: instance timers, the contact of peers that are
// due, the reset self test and the health check of a cluster that asked for one. The refresh
// lock (shared) keeps a metadata update out for the whole walk; each cluster is held while it is
// walked, so a stop's teardown waits for the walk to leave it. The walk ends as soon as the
// processor is found not running.
#include <algorithm>
#include <atomic>
#include <vector>

#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/model/lb_clock.h"
#include "balancer/processor/peers/lb_join_lock.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/lifecycle/lb_state.h"
#include "balancer/processor/timers/lb_timers.h"
#include "balancer/processor/timers/lb_work_items.h"
#include "hq/host_lock.h"
#include "hq/host_map.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// A peer whose contact has come is asked again a minute later at the latest.
constexpr uint64_t kPeerContactMs = 60000;
// The shortest time between two looks at a child's parent.
constexpr uint64_t kParentContactMinMs = 5000;

bool running(LbProcessor* processor) { return lbProcessorCheckState(processor, LB_STATE_RUNNING) == HQ_OK; }

bool timedHere(LbConnInst* instance) {
  const LbPeer* peer = instance->peer;
  return (peer && (peer->isLocal || peer->grid)) || std::atomic_ref<uint8_t>(instance->gridStarted).load();
}

bool hasTimers(const LbConnInst* process) {
  return process->state == LB_INST_RUNNING || process->state == LB_INST_FAILED ||
         process->state == LB_INST_TO_CLEAR;
}

// Instances whose stop the rules decided, stopped once their locks are gone. Process instances
// stay held in their map until then, so that they outlive the unlock.
struct Stops {
  LbConnInst* instance = nullptr;
  std::vector<MapNode*> processes;
};

void collectProcesses(LbProcessor* processor, LbCluster* cluster, LbConnInst* instance, uint64_t* waitMs,
                      Stops* stops) {
  HostMap* map = instance->processInstances;
  if (!map) return;
  for (MapNode* node = map->hqMapNext(HQ_MAP_HOLD, nullptr); node;) {
    MapNode* next = map->hqMapNext(HQ_MAP_HOLD, node);
    auto* process = static_cast<LbConnInst*>(node->value);
    bool stop = false;
    // The state is read under the process's lock: a registration sets it under that lock alone,
    // after it let the parent's go.
    if (process && lbalgConnInstLock(process, 1, 1, 0) == HQ_OK) {
      stop = hasTimers(process) && lbConnInstApplyTimers(processor, cluster, process, waitMs);
      lbalgConnInstUnlock(process, 0);
    }
    if (stop)
      stops->processes.push_back(node);
    else
      map->hqMapUnhold(node);
    node = next;
  }
}

void instancePass(LbProcessor* processor, LbCluster* cluster, uint64_t* waitMs) {
  for (LbListNode* node = cluster->instances; node; node = node->next) {
    auto* instance = static_cast<LbConnInst*>(node->value);
    if (!instance || !timedHere(instance)) continue;
    if (lbalgConnInstLock(instance, 1, 1, 1) != HQ_OK) continue;
    Stops stops;
    if (lbConnInstApplyTimers(processor, cluster, instance, waitMs)) stops.instance = instance;
    collectProcesses(processor, cluster, instance, waitMs, &stops);
    lbalgConnInstUnlock(instance, 1);
    if (stops.instance) lbalgShutdownConnection(processor, stops.instance);
    for (MapNode* held : stops.processes) {
      lbalgShutdownConnection(processor, static_cast<LbConnInst*>(held->value));
      instance->processInstances->hqMapUnhold(held);
    }
  }
}

// The parent link changes under the cluster lock (a peer leaving, a reset): read it under it too.
LbPeer* parentOf(LbCluster* cluster) {
  LbClusterLockHold hold(cluster, false);
  return cluster->parentPeer;
}

// A child looks at its parent sooner than at other peers: with the look's own wait (the health
// check's bound) a parent that hangs is lost within one round of the health check, so a child
// with no client to find it out holds that parent no longer than that after another child let it
// go at a client's time-out.
uint64_t parentContactMs(const LbProcessor* processor) {
  const uint64_t bound = uint64_t(processor->repairTimeout) * 1000;
  return bound + kParentContactMinMs < kPeerContactMs ? kPeerContactMs - bound : kParentContactMinMs;
}

void peerPass(LbCluster* cluster, uint64_t* waitMs) {
  const LbPeer* parent = parentOf(cluster);
  for (LbPeer* peer : cluster->peers) {
    if (!peer->isLocal && peer != cluster->localPeer) {
      if (peer->lock) peer->lock->hqLockAcquire(0, 1);
      bool joined = peer->remote != nullptr;
      uint64_t next = peer->nextAttemptMs;
      if (peer->lock) peer->lock->hqLockRelease();
      // A contact that was answered put the next one a whole period ahead.
      const uint64_t period = peer == parent ? parentContactMs(cluster->processor) : kPeerContactMs;
      next -= std::min(next, kPeerContactMs - period);
      uint64_t now = lbNowMs();
      if (joined && next <= now) {
        lbalgContactPeer(peer);
        *waitMs = std::min(*waitMs, period);
      } else if (joined) {
        *waitMs = std::min(*waitMs, next - now);
      }
    }
    // The mark lasts one walk: the next placement tries the peer again.
    peer->unreachable.swap(1, 0);
  }
}

bool isParent(LbCluster* cluster) { return !parentOf(cluster); }

// The self test hands the parent role of a cluster this hatcher is parent of to its n-th peer:
// the reset runs on the worker pool, since it calls other hatchers.
void selfTestPass(LbProcessor* processor, LbCluster* cluster, const LbSelfTest& selfTest,
                  uint64_t* nextResetMs, uint64_t* waitMs) {
  if (!selfTest.on || selfTest.target < 0 || selfTest.target >= cluster->peers.count) return;
  uint64_t now = lbNowMs();
  if (now >= *nextResetMs && isParent(cluster)) {
    LbPeer* target = cluster->peers[int32_t(selfTest.target)];
    const RuxString* name = target->name;
    char16_t text[LB_NAME_MAX + 1] = {};
    uint32_t units = name ? std::min(name->units(), LB_NAME_MAX) : 0;
    if (units) std::copy(name->text(), name->text() + units, text);
    HQ_LOG_TEXT(processor->runtimeLogger, LOG_DEBUG, "Running LB Peer Reset test with new parent peer %s", text);
    LbWorkItem item;
    item.kind = LB_WORK_RESET;
    item.cluster = cluster;
    item.peer = target;
    if (Status status = lbQueueWork(processor, processor->statusSink, cluster, item))
      HQ_LOG_MSG(processor->runtimeLogger, LOG_WARN, status);
    *nextResetMs = now + selfTest.periodMs;
  }
  if (*nextResetMs > now) *waitMs = std::min(*waitMs, *nextResetMs - now);
}

// Parked clients whose time is up get their final look; the walk comes again at the next one's.
void waitListPass(LbCluster* cluster, uint64_t* waitMs) {
  const uint64_t now = lbNowMs();
  cluster->waitList.expire(now);
  if (uint64_t next = cluster->waitList.nearestDeadline()) *waitMs = std::min(*waitMs, lbMsUntil(next, now));
}

// False when the processor was found not running: the walk ends.
bool walkCluster(LbProcessor* processor, LbCluster* cluster, const LbSelfTest& selfTest, uint64_t* nextResetMs,
                 uint64_t* waitMs) {
  waitListPass(cluster, waitMs);
  if (!running(processor)) return false;
  instancePass(processor, cluster, waitMs);
  if (!running(processor)) return false;
  peerPass(cluster, waitMs);
  if (!running(processor)) return false;
  selfTestPass(processor, cluster, selfTest, nextResetMs, waitMs);
  if (cluster->healthCheckRequest.get() == 1) {
    if (!running(processor)) return false;
    lbClusterCheckHealth(processor, cluster, waitMs);
  }
  return true;
}

}  // namespace

uint64_t lbTimerWalk(LbProcessor* processor, const LbSelfTest& selfTest, uint64_t* nextResetMs) {
  uint64_t waitMs = LB_WAIT_NONE;
  processor->refreshLock->hqLockAcquire(0, 1);
  for (LbCluster* cluster : processor->clusters) {
    if (!cluster || !cluster->algorithm) break;
    cluster->holds.add(1);
    bool more = walkCluster(processor, cluster, selfTest, nextResetMs, &waitMs);
    cluster->holds.add(-1);
    if (!more) break;
  }
  processor->refreshLock->hqLockRelease();
  return waitMs;
}

}  // namespace hq
