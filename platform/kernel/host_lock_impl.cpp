/*
 * Maps acquire and release calls onto a std::shared_mutex, with a flag that is written only while
 * the exclusive lock is held.
 */
#include "platform/kernel/host_lock_impl.h"

namespace hq {

Status LockImpl::hqLockAcquire(uint8_t exclusive, uint8_t wait) {
  if (!exclusive) {
    if (!wait) return mutex_.try_lock_shared() ? HQ_OK : HQ_E_LOCK_BUSY;
    mutex_.lock_shared();
    return HQ_OK;
  }
  if (!wait && !mutex_.try_lock()) return HQ_E_LOCK_BUSY;
  if (wait) mutex_.lock();
  exclusiveHeld_.store(true, std::memory_order_relaxed);
  return HQ_OK;
}

void LockImpl::hqLockRelease() {
  if (exclusiveHeld_.load(std::memory_order_relaxed)) {
    // Cleared before the unlock: afterwards it could overwrite the true stored by the next
    // exclusive holder.
    exclusiveHeld_.store(false, std::memory_order_relaxed);
    mutex_.unlock();
    return;
  }
  mutex_.unlock_shared();
}

}  // namespace hq
