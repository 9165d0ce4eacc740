// The HatcherState srvhatch fills for the Server Hatcher and publishes under "SRVHATCH.HANDLE",
// with the objects it owns for it: pool, locks, the hosting program's service object, the
// listener and server-runtime extensions and the secrets it was given.
#pragma once

#include <cstdint>
#include <string>

#include "hatcher/core/hatcher_state.h"
#include "hq/host_program.h"
#include "platform/host/command_line.h"
#include "platform/host/host_secrets.h"
#include "platform/host/identity_service.h"
#include "platform/host/system_sockets.h"

namespace hq {

class RuxExtension;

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

  // Fills and publishes the state, taking over the secrets; false (said on standard error) when
  // something is missing.
  bool prepare(const HostOptions& options, HostSecrets* secrets);
  HatcherState* state() { return &state_; }

 private:
  bool setHostNames(RuxExtension* rux, const HostOptions& options);
  bool loadExtensions(const HostOptions& options);
  bool setSource(const HostOptions& options);
  bool takeSecrets(HostSecrets* secrets);
  // Names the metadata server to the runtime, which the load's queries reach it through.
  bool setMetadataServer(const HostOptions& options, std::u16string& password);

  HostKernel* kernel_;
  HatcherState state_{};
  HostServices services_;
  SystemIdentityService identity_{kernel_};
  SystemSocketService sockets_;
  std::u16string sourceText_;
  std::u16string name_;
  std::u16string hostNameUpdate_;
  std::u16string bindName_;
  std::u16string bindPassword_;  // never logged; overwritten when the state goes
  bool published_ = false;
  bool operatorPasswordSet_ = false;
};

}  // namespace hq
