// A shared/exclusive lock. Release takes no mode, so the lock remembers whether its holder is
// exclusive: while it is, no shared holder exists to release.
#pragma once

#include <atomic>
#include <shared_mutex>
#include <string>

#include "hq/host_lock.h"

namespace hq {

class LockImpl final : public HostLock {
 public:
  explicit LockImpl(const char* name) : name_(name ? name : "") {}

  void release() override { delete this; }
  Status hqLockAcquire(uint8_t exclusive, uint8_t wait) override;
  void hqLockRelease() override;

 private:
  std::shared_mutex mutex_;
  std::atomic<bool> exclusiveHeld_{false};
  std::string name_;
};

}  // namespace hq
