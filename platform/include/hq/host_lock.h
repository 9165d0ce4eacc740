// HostLock: a shared/exclusive lock, taken with or without waiting.
#pragma once

#include <cstdint>

#include "hq/status.h"

namespace hq {

struct LockAttrs {
  uint32_t reserved[8] = {};
};

class HostLock {
 public:
  virtual ~HostLock() = default;
  virtual void release() = 0;  // slot 2: destroys the lock
  // 0 when held; without wait a busy lock fails at once (HQ_E_LOCK_BUSY).
  virtual Status hqLockAcquire(uint8_t exclusive, uint8_t wait) = 0;  // slot 3
  virtual void hqLockRelease() = 0;                                   // slot 4
};

}  // namespace hq
