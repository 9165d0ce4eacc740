// What the core calls on a server of a cluster. Client placement and the process reports are not
// built yet: a redirect finds no instance and the reports are taken without effect. A server whose
// construction ended before it had a Bridge endpoint refuses every entry.
#include "balancer/model/lb_records.h"

namespace hq {

namespace {

Status usable(const LbServer* server) { return server->bridgeEndpoint ? HQ_OK : HQ_E_INVALID_ARG; }

}  // namespace

Status LbServer::lbServerRedirectClient(StatusSink*, const char16_t*, uint32_t, const char16_t** serverId,
                                        uint32_t* serverIdLength, const char16_t** host, uint32_t* hostLength,
                                        uint32_t* port) {
  *serverId = nullptr;
  *serverIdLength = 0;
  *host = nullptr;
  *hostLength = 0;
  *port = 0;
  if (Status status = usable(this)) return status;
  return LB_E_NO_INSTANCE;
}

Status LbServer::lbServerAddProcess(StatusSink*, const uint8_t*) { return usable(this); }

Status LbServer::lbServerClientDisconnect(StatusSink*, const uint8_t*) { return usable(this); }

Status LbServer::lbServerAddClient(StatusSink*, const char16_t*, uint32_t, const uint8_t*) { return usable(this); }

Status LbServer::lbServerRemoveClient(StatusSink*, const char16_t*, uint32_t, const uint8_t*) { return usable(this); }

Status LbServer::lbServerReportData(StatusSink*, const uint8_t*, const TypedValue*) { return usable(this); }

Status LbServer::lbServerPendingStop(StatusSink*, const uint8_t*, ServerDef*) { return usable(this); }

Status LbServer::lbServerRegisterProcess(StatusSink*, const uint8_t*, uint16_t, int32_t) { return usable(this); }

Status LbServer::lbServerEndPendingLaunch(StatusSink*, const uint8_t*, Status) { return usable(this); }

}  // namespace hq
