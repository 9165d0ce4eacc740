/*
 * Keeps a cluster's connection instances in a doubly linked list, whose order decides which
 * instance a choice meets first. Building, moving and unlinking each hold the cluster's listLock
 * exclusively from start to end through a guard object, and hand back the lock's status when it
 * can't be taken. Freeing takes no lock itself, because building calls it with the lock already
 * held. The nodes come from the processor's pool and only point at the instances, so freeing a
 * node leaves its instance alone.
 */
#include "algorithms/recency/recency_list.h"

#include "hq/host_lock.h"
#include "hq/mem_pool.h"

namespace hq {
namespace {

// Holds the list lock exclusively for one change.
class ExclusiveList {
 public:
  explicit ExclusiveList(RecencyCluster* cluster) : lock_(cluster->listLock), status_(lock_->hqLockAcquire(1, 1)) {}
  ~ExclusiveList() {
    if (status_ == HQ_OK) lock_->hqLockRelease();
  }
  ExclusiveList(const ExclusiveList&) = delete;
  ExclusiveList& operator=(const ExclusiveList&) = delete;
  Status status() const { return status_; }

 private:
  // Must stay declared ahead of status_, whose initialiser already calls through it.
  HostLock* lock_;
  Status status_;
};

RecencyNode* find(const RecencyCluster* cluster, const LbConnInst* instance) {
  for (RecencyNode* node = cluster->listHead; node; node = node->next)
    if (node->instance == instance) return node;
  return nullptr;
}

// At either end the cluster's own pointer takes the neighbour's place: removing A from A, B, C
// sets listHead to B and B's prev to null.
void unlink(RecencyCluster* cluster, RecencyNode* node) {
  (node->prev ? node->prev->next : cluster->listHead) = node->next;
  (node->next ? node->next->prev : cluster->listTail) = node->prev;
  node->next = node->prev = nullptr;
}

void linkFirst(RecencyCluster* cluster, RecencyNode* node) {
  node->prev = nullptr;
  node->next = cluster->listHead;
  (cluster->listHead ? cluster->listHead->prev : cluster->listTail) = node;
  cluster->listHead = node;
}

void linkLast(RecencyCluster* cluster, RecencyNode* node) {
  node->next = nullptr;
  node->prev = cluster->listTail;
  (cluster->listTail ? cluster->listTail->next : cluster->listHead) = node;
  cluster->listTail = node;
}

}  // namespace

void recencyFreeList(RecencyCluster* cluster) {
  MemPool* pool = cluster->processor->pool;
  for (RecencyNode* node = cluster->listHead; node;) {
    // Read before the free, since the node's memory is gone afterwards.
    RecencyNode* next = node->next;
    pool->hqPoolFree(node);
    node = next;
  }
  cluster->listHead = cluster->listTail = nullptr;
}

Status recencyBuildList(RecencyCluster* cluster) {
  ExclusiveList held(cluster);
  if (held.status() != HQ_OK) return held.status();
  recencyFreeList(cluster);
  MemPool* pool = cluster->processor->pool;
  for (LbListNode* entry = cluster->instances; entry; entry = entry->next) {
    auto* node = static_cast<RecencyNode*>(pool->hqPoolAlloc(sizeof(RecencyNode), HQ_POOL_ZERO));
    if (!node) {
      // Half a list would hide the remaining instances from the choice without any sign of it.
      recencyFreeList(cluster);
      return HQ_E_NOMEM;
    }
    node->instance = static_cast<LbConnInst*>(entry->value);
    linkLast(cluster, node);
  }
  return HQ_OK;
}

Status recencyMove(RecencyCluster* cluster, const LbConnInst* instance, bool toHead) {
  ExclusiveList held(cluster);
  if (held.status() != HQ_OK) return held.status();
  RecencyNode* node = find(cluster, instance);
  if (!node || node == (toHead ? cluster->listHead : cluster->listTail)) return HQ_OK;
  unlink(cluster, node);
  if (toHead) linkFirst(cluster, node);
  else linkLast(cluster, node);
  return HQ_OK;
}

Status recencyUnlink(RecencyCluster* cluster, const LbConnInst* instance) {
  ExclusiveList held(cluster);
  if (held.status() != HQ_OK) return held.status();
  RecencyNode* node = find(cluster, instance);
  if (!node) return HQ_OK;
  unlink(cluster, node);
  cluster->processor->pool->hqPoolFree(node);
  return HQ_OK;
}

}  // namespace hq
