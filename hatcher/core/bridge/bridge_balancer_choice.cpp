// The load balancer's choice for a Bridge client of a cluster, and what the entries ask of it:
// whether it names the server in hand or another server of its port, and whether its host and
// port are this hatcher's.
#include <string>

#include "balancer/model/lb_server.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/bridge/bridge_entry.h"
#include "hatcher/core/bridge/bridge_protocol.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/listen_port.h"
#include "runtime/frame/log.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

// Asks a server's load balancer where a client should go, then helps the entries act on the
// answer. shtcBridgeAskBalancer fills the choice, and the functions after it compare that choice
// with the server in hand, the other servers of its port and this machine's names. Texts are
// compared here without regard to case, and a null on either side matches nothing.
bool sameText(const char16_t* a, uint64_t aLength, const char16_t* b, uint64_t bLength) {
  return a && b && hqStrEqualNoCase16(a, aLength, b, bLength);
}

}  // namespace

Status shtcBridgeAskBalancer(BridgeConversation* conversation, CallCtx* ctx, ServerDef* server,
                             const char16_t* key, uint32_t keyLength, LbClientWait* wait,
                             BridgeChoice* choice) {
  *choice = BridgeChoice{};
  // A cluster member without its balancer's record: no processor runs for its cluster.
  Status status = server->lbServer ? server->lbServer->lbServerRedirectClient(
                                         ctx ? ctx->sink : nullptr, key, keyLength, wait, choice)
                                   : LB_E_STATE_STOPPED;
  // Waiting for capacity is returned but not recorded as a failure, because the parked client's
  // conversation has to go on later.
  if (status != HQ_OK && status != LB_E_WAIT_FOR_CAPACITY) shtcBridgeFail(conversation, status);
  return status;
}

bool shtcBridgeChoiceIsServer(const BridgeChoice& choice, const ServerDef* server) {
  return sameText(choice.serverId, choice.serverIdLength, server->id, server->idLength);
}

ServerDef* shtcBridgeSamePortServer(HatcherConfig* config, const ServerDef* server,
                                    const BridgeChoice& choice) {
  ListenPort* port = server->listenPort;
  if (!port || !choice.serverIdLength) return nullptr;
  HostLock* lock = config->listenPortLock;
  // A lock that cannot be taken gives the same null as no match, and nothing is released.
  if (lock && lock->hqLockAcquire(0, 1) != HQ_OK) return nullptr;
  ServerDef* found = nullptr;
  // Stops at the first match and passes over the server in hand, which shtcBridgeChoiceIsServer
  // answers for.
  for (ServerDef* other = port->servers; other && !found; other = other->next)
    if (other != server && shtcBridgeChoiceIsServer(choice, other)) found = other;
  if (lock) lock->hqLockRelease();
  return found;
}

bool shtcBridgeHostIsLocal(const HatcherState* state, const char16_t* host, uint32_t length) {
  // When this is set, only the DNS name counts: a host equal to hostNames[0] but not to dnsName is
  // then not local.
  if (state->hostKnownBy)
    return sameText(host, length, state->dnsName, static_cast<uint64_t>(state->dnsNameLength));
  for (uint32_t i = 0; i < state->hostNameCount; ++i)
    if (sameText(host, length, state->hostNames[i], static_cast<uint64_t>(state->hostNameLengths[i])))
      return true;
  return false;
}

bool shtcBridgeChoiceOnServerPort(const BridgeChoice& choice, const ServerDef* server) {
  // Compares port numbers only; whether the host is this machine is a separate question for
  // shtcBridgeHostIsLocal.
  return server->listenPort && choice.port == server->listenPort->port;
}

const char16_t* shtcBridgeShownPeer(const HatcherState* state,
                                    const BridgeConversation* conversation) {
  const char16_t* peer = conversation->connection ? conversation->connection->peerAddress : nullptr;
  // A missing address is shown as the masked one too, so messages get a text even without a
  // connection.
  return state->maskIdentities || !peer ? kMaskedAddress : peer;
}

void shtcBridgeLogRedirect(HatcherState* state, const BridgeConversation* conversation,
                           const BridgeChoice& choice) {
  // Copied by its length, which gives the log call a terminated text.
  const std::u16string host(choice.host, choice.hostLength);
  HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_REDIRECT, shtcBridgeShownPeer(state, conversation),
             host.c_str(), choice.port);
}

}  // namespace hq
