// What the core reports of a clustered server's clients (in, out, the process's disconnect) and
// the placement of a new client. A server whose construction ended before it had a Bridge
// endpoint refuses every entry.
#include "balancer/model/lb_records.h"

namespace hq {

namespace {

Status usable(const LbServer* server) { return server->bridgeEndpoint ? HQ_OK : HQ_E_INVALID_ARG; }

}  // namespace

Status LbServer::lbServerRedirectClient(StatusSink*, const char16_t*, uint32_t, LbRedirectAnswer* answer) {
  *answer = LbRedirectAnswer{};
  if (Status status = usable(this)) return status;
  return LB_E_NO_INSTANCE;
}

Status LbServer::lbServerClientDisconnect(StatusSink*, const uint8_t*) { return usable(this); }

Status LbServer::lbServerAddClient(StatusSink*, const char16_t*, uint32_t, const uint8_t*) { return usable(this); }

Status LbServer::lbServerRemoveClient(StatusSink*, const char16_t*, uint32_t, const uint8_t*) { return usable(this); }

}  // namespace hq
