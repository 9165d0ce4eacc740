// The choice: the first available instance of the recency list that is a candidate, its lock only
// tried so that a busy instance is passed over; a walk that found every candidate busy is
// repeated, 1 ms apart, until the cluster's client wait limit has passed.
#include <chrono>
#include <thread>

#include "algorithms/frame/lb_instance_available.h"
#include "algorithms/recency/recency_algorithm.h"
#include "algorithms/recency/recency_list.h"
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/model/lb_clock.h"
#include "hq/host_lock.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

int32_t clients(const LbConnInst* instance) { return instance->currentClients + instance->pendingClients; }
uint32_t shown(int32_t count) { return count > 0 ? uint32_t(count) : 0; }

const RecencyServer* serverOf(const LbConnInst* instance) {
  return instance->endpoint ? static_cast<const RecencyServer*>(instance->endpoint->server) : nullptr;
}

// The server's MaximumServers is unlimited or above `clients`.
bool below(const LbConnInst* instance, int32_t count) {
  int32_t maximum = serverOf(instance)->maximumServers;
  return maximum < 0 || count < maximum;
}

const LbListNode* candidateFor(const LbListNode* candidates, const LbConnInst* instance) {
  for (const LbListNode* node = candidates; node; node = node->next)
    if (node->value == instance) return node;
  return nullptr;
}

struct Walk {
  LbConnInst* choice = nullptr;
  bool allBusy = false;  // candidates stand in the list and every one was busy
};

Walk walkOnce(const RecencyAlgorithm* algorithm, const RecencyCluster* cluster, const LbListNode* candidates) {
  Walk walk;
  int standing = 0, busy = 0;
  for (const RecencyNode* node = cluster->listHead; node; node = node->next) {
    LbConnInst* instance = node->instance;
    if (!candidateFor(candidates, instance)) continue;
    ++standing;
    if (lbalgConnInstLock(instance, 0, 0, 1) != HQ_OK) {
      ++busy;
      continue;
    }
    const LbText& host = instance->peer->machine->name;
    HQ_LOG_TEXT(algorithm->logger, LOG_TRACE, "Connection (%.*s) %.*s:%u currently has %u clients. (C:%u;P:%u)",
                int(instance->id->units()), instance->id->text(), int(host.length), host.text,
                instance->endpoint->port, shown(clients(instance)), shown(instance->currentClients),
                shown(instance->pendingClients));
    bool available = lbalgInstanceAvailable(instance) && below(instance, clients(instance));
    lbalgConnInstUnlock(instance, 1);
    if (available) {
      walk.choice = instance;
      return walk;
    }
  }
  walk.allBusy = standing > 0 && busy == standing;
  return walk;
}

// Most recently used only: a full chosen instance (as many clients as processes) gives way to the
// candidate with the fewest processes that can take one more client, so that children's
// instances get work too.
LbConnInst* spread(const RecencyAlgorithm* algorithm, const LbCluster* cluster, const LbListNode* candidates,
                   LbConnInst* chosen) {
  const int64_t processes = chosen->processCount.get();
  const int32_t load = clients(chosen);
  if (cluster->children.count <= 0 || processes <= 0 || load != processes) return chosen;
  LbConnInst* better = nullptr;
  int64_t fewest = processes;
  for (const LbListNode* node = candidates; node; node = node->next) {
    auto* other = static_cast<LbConnInst*>(node->value);
    int64_t count = other->processCount.get();
    if (other == chosen || count >= fewest || !lbalgInstanceAvailable(other) || !below(other, load)) continue;
    better = other;
    fewest = count;
  }
  if (!better) return chosen;
  const LbText& from = chosen->peer->machine->name;
  const LbText& to = better->peer->machine->name;
  HQ_LOG_TEXT(algorithm->logger, LOG_TRACE,
              "Switching from connection (%.*s) %.*s:%u to connection (%.*s) %.*s:%u to spread MRU-load to other peers.",
              int(chosen->id->units()), chosen->id->text(), int(from.length), from.text, chosen->endpoint->port,
              int(better->id->units()), better->id->text(), int(to.length), to.text, better->endpoint->port);
  return better;
}

}  // namespace

Status RecencyAlgorithm::chooseConnInst(LbCluster* cluster, LbListNode* candidates, LbConnInst** chosen) {
  *chosen = nullptr;
  if (!candidates) return LB_E_NO_HOST_FOR_REQUEST;
  auto* recency = static_cast<RecencyCluster*>(cluster);
  // The wait limit counts from the first walk that found every candidate busy: a walk that chooses,
  // as most do, reads no clock.
  uint64_t giveUpAt = 0;
  Walk walk;
  for (;;) {
    if (Status status = recency->listLock->hqLockAcquire(0, 1)) return status;
    walk = walkOnce(this, recency, candidates);
    if (walk.choice && mostRecent) walk.choice = spread(this, cluster, candidates, walk.choice);
    recency->listLock->hqLockRelease();
    if (walk.choice || !walk.allBusy) break;
    const uint64_t now = lbNowMs();
    if (!giveUpAt) giveUpAt = now + cluster->timeoutMs;
    if (now >= giveUpAt) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!walk.choice) return LB_E_NO_HOST_FOR_REQUEST;
  *chosen = walk.choice;
  return recencyMove(recency, walk.choice, mostRecent);
}

}  // namespace hq
