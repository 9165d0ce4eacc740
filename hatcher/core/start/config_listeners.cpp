// The configuration's ports begin to listen: after a load, and after a refresh of one
// application server.
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/port_listener.h"
#include "hatcher/core/start/config_load.h"
#include "hatcher/core/start/listen_port.h"

namespace hq {

Status shtcConfigListenersStart(HatcherConfig* config, bool stopAtFailure, bool* serving) {
  for (ListenPort* port = config->listenPorts; port; port = port->next) {
    if (port->protocols[HQ_PROTO_UUID] || (port->protocols[HQ_PROTO_BRIDGE] && port->servers))
      *serving = true;
    if (port->listening) continue;
    const ServerDef* first = port->servers;
    const LogicalServerDef* logical = first ? first->logicalServer : nullptr;
    uint32_t oneClient = port->portLock && (!logical || !logical->isLoadBalanced);
    uint32_t securityPackage = logical && logical->securityPackage;
    Status status = shtcListenPortStart(port, oneClient, securityPackage);
    if (status != HQ_OK && stopAtFailure) return status;
  }
  return HQ_OK;
}

}  // namespace hq
