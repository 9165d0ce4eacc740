// The processor's list of clusters as a walk sees it. A cluster added at run time (or made again by
// a refresh) changes processor->clusters under "LBRefreshLock" held exclusively, which may move the
// list to a new block; every walk of the list holds the lock shared for as long as it walks.
//
// The refresh lock comes before every cluster lock. An entry that may be called in process by a
// thread that holds a cluster or instance lock (GetListenPort, which a placement asks of its own
// hatcher) only tries the lock: a refresh that holds it exclusively may be waiting for that very
// cluster lock to tear the cluster down.
#pragma once

#include "balancer/processor/lb_processor.h"
#include "hq/host_lock.h"
#include "hq/status.h"

namespace hq {

class LbRefreshHold {
 public:
  enum Mode { kWait, kTry };

  explicit LbRefreshHold(LbProcessor* processor, Mode mode = kWait)
      : lock_(processor->refreshLock), status_(lock_->hqLockAcquire(0, mode == kWait ? 1 : 0)) {}
  ~LbRefreshHold() { release(); }
  LbRefreshHold(const LbRefreshHold&) = delete;
  LbRefreshHold& operator=(const LbRefreshHold&) = delete;

  // HQ_OK while held; HQ_E_LOCK_BUSY when tried while a refresh or an add holds it.
  Status status() const { return status_; }
  // Lets the lock go before the hold ends: what follows walks no list of clusters.
  void release() {
    if (status_ == HQ_OK) lock_->hqLockRelease();
    status_ = HQ_E_LOCK_BUSY;
  }

 private:
  HostLock* lock_;
  Status status_;
};

}  // namespace hq
