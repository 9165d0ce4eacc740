// The standard launch service: servers started on this host, in one of four modes.
#pragma once

#include "hatcher/launch/launch_service.h"
#include "hatcher/launch/obls_pool_service.h"

namespace hq {

class StandardLaunchService final : public LaunchService {
 public:
  StandardLaunchService(HatcherConfig* config, ServerDef* def, LaunchMode mode)
      : config_(config), def_(def), mode_(mode) {}
  Status destroy() override { return oblsPoolDelete(this, config_->pool); }
  LaunchMode mode() const { return mode_; }
  ServerDef* definition() const { return def_; }

 private:
  friend Status oblsPoolDelete<StandardLaunchService>(StandardLaunchService*, MemPool*);
  ~StandardLaunchService() = default;
  HatcherConfig* config_;
  ServerDef* def_;
  LaunchMode mode_;
};

}  // namespace hq
