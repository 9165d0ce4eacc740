// The HatcherState srvhatch fills for the Server Hatcher and publishes under "SRVHATCH.HANDLE",
// with the objects it owns for it: pool, locks, the hosting program's service object and the
// listener and server-runtime extensions.
#pragma once

#include <cstdint>
#include <string>

#include "hatcher/core/hatcher_state.h"
#include "hq/host_program.h"
#include "platform/host/command_line.h"

namespace hq {

class HostServices final : public HostProgram {
 public:
  Status setLogFile(const char16_t*, uint32_t) override { return HQ_OK; }
  void setOperatorPort(uint16_t port) override { operatorPort = port; }
  // Nobody answers questions of a service: always no.
  uint8_t ask(uint32_t) override { return 0; }

  uint16_t operatorPort = 0;
};

class HostState {
 public:
  explicit HostState(HostKernel* kernel) : kernel_(kernel) {}
  ~HostState();
  HostState(const HostState&) = delete;
  HostState& operator=(const HostState&) = delete;

  // Fills and publishes the state; false (said on standard error) when something is missing.
  bool prepare(const HostOptions& options);
  HatcherState* state() { return &state_; }

 private:
  bool loadExtensions();

  HostKernel* kernel_;
  HatcherState state_{};
  HostServices services_;
  std::u16string configPath_;
  std::u16string name_;
  bool published_ = false;
};

}  // namespace hq
