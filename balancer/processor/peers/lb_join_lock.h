// The cluster lock as the peer routines take it. A task that holds it exclusively is recorded as
// its `lockOwner` and does not take it again, so a join run under a disconnect, or a negotiation
// under a connect, does not wait for itself. A shared hold records no owner. A thread that is no
// kernel task (a listener's or a peer call's thread) counts as one while it holds the lock
// exclusively: the owner recorded must be the task that a peer disconnect, reached from under the
// hold when a peer fails, finds itself to be; an owner of none would have that disconnect take the
// lock a second time on the same thread, which the lock refuses by ending the process.
#pragma once

#include "balancer/model/records/lb_records.h"
#include "hq/host_lock.h"
#include "hq/status.h"
#include "hq/kernel.h"
#include "runtime/frame/module_frame.h"

namespace hq {

class LbClusterLockHold {
 public:
  LbClusterLockHold(LbCluster* cluster, bool exclusive) : cluster_(cluster) { take(exclusive); }
  // A hold that takes the lock later (take).
  explicit LbClusterLockHold(LbCluster* cluster) : cluster_(cluster) {}
  ~LbClusterLockHold() { release(); }
  LbClusterLockHold(const LbClusterLockHold&) = delete;
  LbClusterLockHold& operator=(const LbClusterLockHold&) = delete;

  // Whether the calling task holds the lock exclusively.
  static bool ownedHere(LbCluster* cluster) {
    HostTask* owner = cluster->lockOwner.load();
    return owner && owner == hqKernel->hqTaskCurrent();
  }

  // Takes the lock (when this hold does not have it and the task does not own it). A thread that
  // is no task becomes one before it waits for the lock, since that allocates: every other client
  // of the cluster would wait for it too.
  Status take(bool exclusive) {
    if (taken_) return HQ_OK;
    HostTask* task = hqKernel->hqTaskCurrent();
    HostTask* owner = cluster_->lockOwner.load();
    if (owner && owner == task) return HQ_OK;
    if (exclusive && !task) {
      task = hqKernel->hqExecCtxAttach(&attach_, nullptr, "LBClusterLock");
      attached_ = task != nullptr;
    }
    if (Status status = cluster_->lock->hqLockAcquire(exclusive ? 1 : 0, 1)) {
      detach();
      return status;
    }
    taken_ = true;
    exclusive_ = exclusive;
    if (exclusive) cluster_->lockOwner.store(task);
    return HQ_OK;
  }

  // Gives the lock back when this hold took it.
  void release() {
    if (!taken_) return;
    if (exclusive_) cluster_->lockOwner.store(nullptr);
    taken_ = false;
    cluster_->lock->hqLockRelease();
    detach();
  }

  bool taken() const { return taken_; }

 private:
  void detach() {
    if (attached_) hqKernel->hqExecCtxDetach(&attach_);
    attached_ = false;
  }

  LbCluster* cluster_;
  bool taken_ = false;
  bool exclusive_ = false;
  ExecAttach attach_;
  bool attached_ = false;
};

}  // namespace hq
