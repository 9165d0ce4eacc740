// Instance locks: a process instance's parent is always locked before the process instance, so two
// threads that lock the same pair never wait on each other in opposite orders.
#include "balancer/algsupport/connections/lb_connections.h"
#include "hq/host_lock.h"

namespace hq {

Status lbalgConnInstLock(LbConnInst* instance, uint8_t exclusive, uint8_t wait, uint8_t withParent) {
  LbConnInst* parent = withParent ? instance->parent : nullptr;
  HostLock* parentLock = parent ? parent->lock : nullptr;
  if (parentLock) {
    Status status = parentLock->hqLockAcquire(exclusive, wait);
    if (status != HQ_OK) return status;
  }
  if (!instance->lock) return HQ_OK;
  Status status = instance->lock->hqLockAcquire(exclusive, wait);
  if (status != HQ_OK && parentLock) parentLock->hqLockRelease();
  return status;
}

Status lbalgConnInstUnlock(LbConnInst* instance, uint8_t withParent) {
  if (instance->lock) instance->lock->hqLockRelease();
  LbConnInst* parent = withParent ? instance->parent : nullptr;
  if (parent && parent->lock) parent->lock->hqLockRelease();
  return HQ_OK;
}

}  // namespace hq
