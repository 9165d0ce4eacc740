// The grid launch service: servers of a grid logical server, started through the grid workload
// manager. Its lock guards the grid requests of all its launches.
#pragma once

#include "hatcher/launch/launch_service.h"
#include "hatcher/launch/obls_pool_service.h"
#include "hq/host_lock.h"

namespace hq {

class GridLaunchService final : public LaunchService {
 public:
  GridLaunchService(HatcherConfig* config, ServerDef* def, LaunchMode mode)
      : config_(config), def_(def), mode_(mode) {}
  Status destroy() override {
    if (gridLock_) gridLock_->release();
    return oblsPoolDelete(this, config_->pool);
  }
  // Makes the lock; false when it cannot be made.
  bool start();
  LaunchMode mode() const { return mode_; }
  ServerDef* definition() const override { return def_; }
  HatcherConfig* configuration() const override { return config_; }

 private:
  friend Status oblsPoolDelete<GridLaunchService>(GridLaunchService*, MemPool*);
  ~GridLaunchService() = default;
  HatcherConfig* config_;
  ServerDef* def_;
  LaunchMode mode_;
  HostLock* gridLock_ = nullptr;
};

}  // namespace hq
