// The findServer entry of a Bridge request on a port that lists servers: chooses the definition
// (the port's first, or the one a version-2 client names), checks the protocol versions, and
// gives the conversation the entries that serve the client. A server that takes one client at a
// time on its own port pauses the port: its listener goes until the client's server has it.
#include <atomic>
#include <cstring>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/bridge/bridge_entry.h"
#include "hatcher/core/bridge/bridge_protocol.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/listen_port.h"
#include "hatcher/launch/launch_service.h"
#include "runtime/clock/wait.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"
#include "runtime/guid/guid_text.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

constexpr int32_t kReconnectReadyWaitMs = 5000;
// Conversations waiting at once for a reconnect definition to become ready. Each wait holds the
// configuration lock and the port list lock shared on one of the listener's few callback
// threads, so clients naming pending definitions could otherwise keep a refresh and the
// reconnect methods out and the listener busy; one beyond this is refused at once.
constexpr int kReconnectWaitersMax = 2;
std::atomic<int> reconnectWaiters{0};

enum class Match { None, Id, Name };

bool sameName(const char16_t* a, uint64_t aLength, const char16_t* b, uint64_t bLength) {
  return b && hqStrEqualNoCase16(a, aLength, b, bLength) == 1;
}

// A 36-unit name is first taken for the server's identifier as GUID text; any name may be its
// metadata id or its name.
Match matchOf(const BridgeConversation* c, const ServerDef* def) {
  const uint64_t length = uint64_t(c->serverNameLength);
  if (length == kGuidTextLength) {
    Guid id;  // the definition keeps the 16 bytes unaligned
    std::memcpy(&id, def->serverUuid, sizeof id);
    char16_t idText[kGuidTextLength];
    hqGuidToText16(&id, idText);
    if (sameName(c->serverName, length, idText, kGuidTextLength)) return Match::Id;
  }
  if (sameName(c->serverName, length, def->id, def->idLength) ||
      sameName(c->serverName, length, def->name, def->nameLength))
    return Match::Name;
  return Match::None;
}

// A server found by name must also be the SVID the client asked for.
bool svidMatches(HatcherState* state, const BridgeConversation* c, const ServerDef* def) {
  const BridgeRequestDetails* details = c->details;
  const char16_t* asked = details ? details->svid : nullptr;
  const uint64_t askedLength = asked ? details->svidLength : 0;
  if (askedLength == def->svidLength && (askedLength == 0 || sameName(asked, askedLength, def->svid, def->svidLength)))
    return true;
  HQ_LOG_MSG(state->logger, LOG_WARN, SHTC_MSG_BRIDGE_DEF_MISMATCH, def->name ? def->name : u"",
             def->id ? def->id : u"");
  HQ_LOG_MSG_ERROR(state->logger, LOG_DEBUG, SHTC_MSG_BRIDGE_DEF_MISMATCH_2, int(askedLength),
                   asked ? asked : u"", int(def->svidLength), def->svid ? def->svid : u"");
  return false;
}

// A reconnect definition serves once the launched server said it is ready; the wait is bounded in
// time and in the number of conversations waiting.
bool reconnectReady(ServerDef* def) {
  HostEvent* ready = def->readyEvent;
  if (!ready) return false;
  if (ready->isPosted()) return true;
  if (reconnectWaiters.fetch_add(1) >= kReconnectWaitersMax) {
    reconnectWaiters.fetch_sub(1);
    return false;
  }
  const Status status = hqWait(nullptr, 1, &ready, nullptr, 1, kReconnectReadyWaitMs);
  reconnectWaiters.fetch_sub(1);
  return status == HQ_OK;
}

// The server a version-2 client names, walked in list order under the port list lock; null when
// none matches (or the match does not serve).
Status namedLookup(HatcherState* state, const BridgeConversation* c, ListenPort* port,
                   ServerDef** found) {
  HostLock* lock = state->config->listenPortLock;
  if (Status status = lock->hqLockAcquire(0, 1)) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, status);
    return status;
  }
  *found = nullptr;
  for (ServerDef* def = port->servers; def; def = def->next) {
    const Match match = matchOf(c, def);
    if (match == Match::None) continue;
    if (match == Match::Name ? svidMatches(state, c, def) : !def->isReconnect || reconnectReady(def))
      *found = def;
    break;
  }
  lock->hqLockRelease();
  return HQ_OK;
}

Status refuseNoServer(HatcherState* state, BridgeConversation* c, StatusSink* sink) {
  shtcBridgeFail(c, SHTC_E_BRIDGE_SERVER_UNKNOWN);
  const int length = c->serverName ? c->serverNameLength : 0;
  const char16_t* name = c->serverName ? c->serverName : u"";
  if (sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, SHTC_MSG_BRIDGE_32C, length, name);
  // The client learns it from the reply, and the listener logs the refusal once with its address.
  HQ_LOG_MSG(state->logger, LOG_DEBUG, SHTC_MSG_BRIDGE_32C, length, name);
  return SHTC_E_BRIDGE_SERVER_UNKNOWN;
}

// A client newer than its server is refused before anything is given to it; the conversation is
// not failed, the status alone answers.
Status versionCheck(HatcherState* state, BridgeConversation* c, ServerDef* def) {
  if (def->versionKnown.value.load() != 1) return HQ_OK;
  const uint8_t major = def->serverVersion[0];
  const uint8_t minor = def->serverVersion[1];
  c->serverVersion = uint16_t(major << 8 | minor);
  const char16_t* id = def->id ? def->id : u"";
  if (major < 2) {
    if (c->versionMajor < 2) return HQ_OK;
    HQ_LOG_MSG(state->logger, LOG_TRACE, SHTC_MSG_BRIDGE_301, uint32_t{c->versionMajor},
               uint32_t{c->versionMinor}, id);
    return HQ_E_BRIDGE_14A;
  }
  if (c->versionMajor < major || (c->versionMajor == major && c->versionMinor <= minor)) return HQ_OK;
  HQ_LOG_MSG(state->logger, LOG_TRACE, SHTC_MSG_BRIDGE_302, uint32_t{c->versionMajor},
             uint32_t{c->versionMinor}, uint32_t{major}, uint32_t{minor}, id);
  return HQ_E_BRIDGE_14B;
}

void setEntries(BridgeConversation* c, const ServerDef* def) {
  const bool cluster = def->logicalServer && def->logicalServer->isLoadBalanced;
  if (c->versionMajor < 2) {
    c->obtainServer = shtcBridgeLaunch;
    if (cluster) {
      c->reply = shtcBridgeSendReply;
      c->clientAttach = shtcBridgeClientAttach;
    }
    return;
  }
  c->obtainServer = cluster && !shtcBridgeNoRedirect(c) ? shtcBridgeRedirectCheck : shtcBridgeLaunch;
}

Status pausePort(HatcherState* state, BridgeConversation* c, StatusSink* sink, ListenPort* port,
                 const ServerDef* def) {
  if (!shtcServerPausesPort(port, def)) return HQ_OK;
  if (Status status = port->portLock->hqLockAcquire(1, 1)) return status;
  Status status = HQ_OK;
  if (port->listener) {
    port->listener->destroy();
    port->listener = nullptr;
    port->listening = 0;
    c->relisten = shtcBridgeRelisten;
  } else {
    // Another client's server is being started on the port.
    status = SHTC_MSG_BRIDGE_303;
    shtcBridgeFail(c, status);
    const char16_t* name = def->name ? def->name : u"";
    if (sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, status, name);
    HQ_LOG_MSG(state->logger, LOG_INFO, status, name);
  }
  port->portLock->hqLockRelease();
  return status;
}

// Everything after the generation check, with the configuration lock held.
Status choose(HatcherState* state, BridgeConversation* c, StatusSink* sink) {
  auto* server = static_cast<ServerDef*>(c->server);
  ListenPort* port = server->listenPort;
  c->server = nullptr;
  // Older clients always get the port's first server.
  if (c->serverName && c->versionMajor >= 2)
    if (Status status = namedLookup(state, c, port, &server)) return status;
  if (!server) return refuseNoServer(state, c, sink);
  c->server = server;
  if (Status status = versionCheck(state, c, server)) return status;
  shtcBridgeTakeEncryption(c, server->encryption);
  if (server->isReconnect) {
    c->reply = shtcBridgeReconnectListen;
    return HQ_OK;
  }
  c->launchFlags = server->launchService ? server->launchService->launchFlags() : 0;
  setEntries(c, server);
  return pausePort(state, c, sink, port, server);
}

}  // namespace

int shtcBridgeReconnectWaiting() { return reconnectWaiters.load(); }

Status shtcBridgeFindServer(BridgeConversation* conversation, StatusSink* sink) {
  auto* state = static_cast<HatcherState*>(conversation->state);
  if (Status status = shtcBridgeStateGate(state)) return status;
  if (Status status = shtcBridgeGenerationCheck(state, conversation)) {
    shtcBridgeRefuseTo(state, conversation, sink, status);
    return SHTC_E_NOT_ACCEPTING_WORK;
  }
  const Status status = choose(state, conversation, sink);
  state->configLock->hqLockRelease();
  return status;
}

}  // namespace hq
