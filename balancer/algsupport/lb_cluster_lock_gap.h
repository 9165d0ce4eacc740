// A stretch of a choice run with the cluster lock let go. A placement holds its cluster's lock
// exclusively from the choice to the answer; an algorithm that asks an outside party on the way
// (the grid's workload manager) lets it go for the question, so that the cluster's other clients
// are not held behind it. Meanwhile the cluster counts as held (`holds`), so no teardown frees its
// records, and when the gap ends the lock is the placement's again. Any other placement may have
// run in the gap: what the choice read before it is to be read again after it.
#pragma once

#include "balancer/model/records/lb_records.h"
#include "hq/host_lock.h"
#include "hq/kernel.h"
#include "runtime/frame/module_frame.h"

namespace hq {

class LbClusterLockGap {
 public:
  // Lets the lock go when the calling task holds it exclusively; otherwise there is nothing to
  // let go and the gap changes nothing.
  explicit LbClusterLockGap(LbCluster* cluster) : cluster_(cluster) {
    HostTask* owner = cluster->lockOwner.load();
    if (!owner || owner != hqKernel->hqTaskCurrent()) return;
    owner_ = owner;
    cluster->holds.add(1);
    cluster->lockOwner.store(nullptr);
    cluster->lock->hqLockRelease();
  }
  ~LbClusterLockGap() {
    if (!owner_) return;
    cluster_->lock->hqLockAcquire(1, 1);
    cluster_->lockOwner.store(owner_);
    cluster_->holds.add(-1);
  }
  LbClusterLockGap(const LbClusterLockGap&) = delete;
  LbClusterLockGap& operator=(const LbClusterLockGap&) = delete;

 private:
  LbCluster* cluster_;
  HostTask* owner_ = nullptr;
};

}  // namespace hq
