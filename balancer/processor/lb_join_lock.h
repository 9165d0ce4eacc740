// The cluster lock as the peer routines take it. A task that holds it exclusively is recorded as
// its `lockOwner` and does not take it again, so a join run under a disconnect, or a negotiation
// under a connect, does not wait for itself. A shared hold records no owner.
#pragma once

#include "balancer/model/lb_records.h"
#include "hq/host_lock.h"
#include "hq/kernel.h"
#include "runtime/frame/module_frame.h"

namespace hq {

class LbClusterLockHold {
 public:
  LbClusterLockHold(LbCluster* cluster, bool exclusive) : cluster_(cluster) { take(exclusive); }
  ~LbClusterLockHold() { release(); }
  LbClusterLockHold(const LbClusterLockHold&) = delete;
  LbClusterLockHold& operator=(const LbClusterLockHold&) = delete;

  // Whether the calling task held the lock exclusively already.
  static bool ownedHere(LbCluster* cluster) {
    HostTask* owner = cluster->lockOwner.load();
    return owner && owner == hqKernel->hqTaskCurrent();
  }

  // Takes the lock (when this hold does not have it and the task does not own it).
  void take(bool exclusive) {
    if (taken_ || ownedHere(cluster_)) return;
    cluster_->lock->hqLockAcquire(exclusive ? 1 : 0, 1);
    taken_ = true;
    exclusive_ = exclusive;
    if (exclusive) cluster_->lockOwner.store(hqKernel->hqTaskCurrent());
  }

  // Gives the lock back when this hold took it.
  void release() {
    if (!taken_) return;
    if (exclusive_) cluster_->lockOwner.store(nullptr);
    taken_ = false;
    cluster_->lock->hqLockRelease();
  }

  bool taken() const { return taken_; }

 private:
  LbCluster* cluster_;
  bool taken_ = false;
  bool exclusive_ = false;
};

}  // namespace hq
