// RefreshApplicationServer, steps 14 and 15: ports the refresh opened start listening, and a
// Server Hatcher left with nothing to serve stops, deferred.
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/port_listener.h"
#include "hatcher/core/admin_call.h"
#include "hatcher/core/admin_refresh_app_server.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/listen_port.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

bool usable(const ListenPort* port) {
  return port->protocols[HQ_PROTO_UUID] || (port->protocols[HQ_PROTO_BRIDGE] && port->servers);
}

// Starts each port not yet listening as a configuration load starts it (one client at a time on a
// port with a port lock outside load balancing); a port that cannot start is no failure here.
// True when some port is usable. The port list is read under its lock: definitions of other
// application servers (reconnect offers) may leave their ports meanwhile.
bool startListeners(HatcherConfig* config) {
  bool serving = false;
  config->listenPortLock->hqLockAcquire(0, 1);
  for (ListenPort* port = config->listenPorts; port; port = port->next) {
    serving = serving || usable(port);
    if (port->listening) continue;
    const ServerDef* first = port->servers;
    const LogicalServerDef* logical = first ? first->logicalServer : nullptr;
    uint32_t oneClient = port->portLock && (!logical || !logical->isLoadBalanced);
    uint32_t securityPackage = logical && logical->securityPackage;
    shtcListenPortStart(port, oneClient, securityPackage);
  }
  config->listenPortLock->hqLockRelease();
  return serving;
}

}  // namespace

AppRefreshEnd shtcAppRefreshListen(AppRefresh& r) {
  if (startListeners(r.config) || r.config->queues) return std::nullopt;
  Logger* logger = r.state->logger;
  HQ_LOG_MSG_ERROR(logger, LOG_ERROR, SHTC_MSG_SRVUPDATE_34D);
  HQ_LOG_MSG(logger, LOG_ERROR, SHTC_MSG_SRVUPDATE_34D);
  shtcGenericAdminCall(r.state, r.ctx, [&](RuxServerAdminOps* admin, CompRef* ref) {
    return admin->deferredStopServer(ref, r.ctx, 0);
  });
  return shtcAppRefreshFail(r, SHTC_MSG_SRVUPDATE_34D);
}

}  // namespace hq
