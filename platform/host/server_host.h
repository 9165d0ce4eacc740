// What srvhatch lends the runtime's generic server services: the state word of the server runtime
// in the Server Hatcher's state, and a stop that takes the same road as the stop signals. Lent
// before the component is made; taken back before the component ends, as the component's end
// releases that server runtime.
#pragma once

#include "hq/rux_server_services.h"

namespace hq {

class HostKernel;
class RuxExtension;
struct HatcherState;

class LentServerHost final : public RuxServerHost {
 public:
  LentServerHost(HostKernel* kernel, HatcherState* state);
  ~LentServerHost();
  LentServerHost(const LentServerHost&) = delete;
  LentServerHost& operator=(const LentServerHost&) = delete;

  // Once it returns, the runtime no longer uses this host.
  void takeBack();

  ServerRuntime* serverRuntime() override;
  // SIGTERM to this process: the main loop stops as for the signal, after the calls answered.
  void stop() override;

 private:
  HatcherState* state_;
  RuxExtension* runtime_ = nullptr;
};

}  // namespace hq
