// What the core reports of a clustered server's processes: added, registered, the end of a
// pending launch, a pending stop and reported data. A server whose construction ended before it
// had a Bridge endpoint refuses every entry.
#include "balancer/model/lb_records.h"

namespace hq {

namespace {

Status usable(const LbServer* server) { return server->bridgeEndpoint ? HQ_OK : HQ_E_INVALID_ARG; }

}  // namespace

Status LbServer::lbServerAddProcess(StatusSink*, const uint8_t*) { return usable(this); }

Status LbServer::lbServerReportData(StatusSink*, const uint8_t*, const TypedValue*) { return usable(this); }

Status LbServer::lbServerPendingStop(StatusSink*, const uint8_t*, ServerDef*) { return usable(this); }

Status LbServer::lbServerRegisterProcess(StatusSink*, const uint8_t*, uint16_t, int32_t) { return usable(this); }

Status LbServer::lbServerEndPendingLaunch(StatusSink*, const uint8_t*, Status) { return usable(this); }

}  // namespace hq
