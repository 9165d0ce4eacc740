// The Rux runtime inside a registered hqserver: a kernel of its own, the runtime's generic server
// services lent this server's state word, its stop and its clients, and the administered
// component (administered_class.h) whose interfaces the registration session hands the hatcher.
// Their calls run in a session of this process's own user: the hatcher is known by the
// connection this server made to it, not by a login.
#pragma once

#include <functional>
#include <memory>

#include "examples/hqserver/administered_class.h"
#include "examples/hqserver/server_state.h"
#include "hq/rux_server_services.h"
#include "platform/kernel/kernel_factory.h"
#include "platform/rux/transport/remote_object.h"

namespace hq::rux {
class ServedComponent;
class ServedSession;
}  // namespace hq::rux

namespace hqserver {

class HostedRuntime final : public hq::RuxServerHost {
 public:
  // `clients` (they must outlive the runtime) are the ones the services show and a deferred stop
  // waits for; `stop` asks the server to end and returns at once.
  HostedRuntime(hq::RuxHostedClients* clients, std::function<void()> stop);
  // After the registration session closed: its exported interfaces are gone.
  ~HostedRuntime();
  HostedRuntime(const HostedRuntime&) = delete;
  HostedRuntime& operator=(const HostedRuntime&) = delete;

  // False when the runtime could not be made (said on standard error).
  bool ready() const { return component_ != nullptr; }
  // The component's interface `iid` (ServerAdministration, ServerInformation or ServerSessions)
  // as the registration session exports it; null for any other interface or when not ready.
  std::shared_ptr<hq::transport::RemoteObject> administration(const hq::RuxUuid& iid);

  // The runtime's figures of the component's calls (a served client's line echoed is one), or
  // null when not ready.
  hq::ServerInfoRec* callFigures() const { return ref_ ? ref_->serverInfo : nullptr; }

  hq::ServerRuntime* serverRuntime() override { return &state_; }
  void stop() override { stop_(); }
  hq::RuxHostedClients* hostedClients() override { return clients_; }

 private:
  bool start();

  ServerState state_;
  hq::RuxHostedClients* const clients_;
  const std::function<void()> stop_;
  hq::KernelHandle kernel_;
  AdministeredClass class_;
  hq::CompRef* ref_ = nullptr;  // registered while the component is served
  std::shared_ptr<hq::rux::ServedSession> session_;
  std::shared_ptr<hq::rux::ServedComponent> component_;
};

}  // namespace hqserver
