// The state and configuration record a configuration is checked in: the state published under
// its named value with a listener that binds nothing, and a configuration with its pool and port
// lock. hqcheckconfig and the configuration benches read a source into it and build it.
#pragma once

#include <cstdint>
#include <string>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/hatcher_state.h"
#include "tools/hqcheckconfig/dry_listener.h"

namespace hq::checkconfig {

class DryConfiguration {
 public:
  // `source` is the file name or the metadata address the state names as its source text.
  DryConfiguration(HostKernel* kernel, uint32_t sourceKind, std::u16string source, const char* poolName);
  ~DryConfiguration();
  DryConfiguration(const DryConfiguration&) = delete;
  DryConfiguration& operator=(const DryConfiguration&) = delete;

  HatcherState& state() { return state_; }
  HatcherConfig& config() { return config_; }

  // Builds the pending definitions the source left in the state, then runs the post-load step.
  Status build();
  // The servers admitted on the configuration's ports.
  int admitted() const;
  // Takes the built configuration apart (queues, ports, logical servers); once.
  void tearDown();

 private:
  HostKernel* kernel_;
  std::u16string source_;
  DryListenerService listener_;
  HatcherState state_{};
  HatcherConfig config_{};
  bool tornDown_ = false;
};

}  // namespace hq::checkconfig
