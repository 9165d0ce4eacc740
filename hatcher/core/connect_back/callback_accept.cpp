// The Connect Back handler: reads the hello, finds the launch it names, checks the launch's proof
// before anything is done for that child, takes the reported host and completes the launch.
#include <atomic>
#include <cstring>

#include "hatcher/config/server_def.h"
#include "hatcher/core/connect_back/callback_hello.h"
#include "hatcher/core/connect_back/callback_protocol.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/operator/operator_peer.h"
#include "hatcher/launch/children/child_proof.h"
#include "hatcher/launch/children/child_rec.h"
#include "hatcher/launch/launch_service.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

constexpr char16_t kProtocolName[] = u"Rux Launched Server";

bool onlyConnectBack(const ListenerAcceptInfo* info) {
  for (uint32_t kind = 0; kind < HQ_LISTEN_PROTOCOL_COUNT; ++kind)
    if (info->protocols[kind] && kind != HQ_PROTO_CONNECT_BACK) return false;
  return true;
}

Status wrongPort(HatcherState* state, const ListenerConnection* connection) {
  HQ_LOG_MSG(state->logger, LOG_ERROR, SHTC_E_CONNECTION_SETUP, kProtocolName,
             shtcCallbackShownId(state, connection->id), uint32_t(connection->acceptInfo->port));
  return SHTC_E_CONNECTION_SETUP;
}

Status hostTooLong(HatcherState* state, ListenerConnection* connection) {
  const uint8_t* data = connection->acceptInfo->data;
  uint32_t length = uint32_t(data[7]) | uint32_t(data[8]) << 8 | uint32_t(data[9]) << 16 |
                    uint32_t(data[10]) << 24;
  PeerText peer = shtcPeerText(state, connection);
  HQ_LOG_MSG(state->logger, LOG_WARN, SHTC_E_CB_HELLO, peer.length, peer.text, length,
             SHTC_CB_HOST_MAX);
  return SHTC_E_CB_HELLO;
}

// A plain hello that names no launch of ours may be another protocol's first bytes.
Status unknownChild(HatcherState* state, const ListenerAcceptInfo* info,
                    const CallbackHello& hello) {
  if (hello.form == SHTC_CB_HELLO_PLAIN && !onlyConnectBack(info)) return HQ_E_NO_MORE;
  HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_CB_CONNECTION_FAILED,
             shtcCallbackShownId(state, hello.childId));
  return SHTC_MSG_CB_CONNECTION_FAILED;
}

// Whoever claims a launch without its proof (a plain hello has none) is refused: it would get
// the waiting client's request, with its secret, and the client itself. The proof is good for
// one hello: one that saw it (a replay) gets nothing either, not even a second registration.
bool proven(HatcherState* state, ListenerConnection* connection, ChildRec* child,
            const CallbackHello& hello) {
  if (hello.hasProof && shtcProofMatches(child->proof, hello.proof) &&
      child->proofUsed.exchange(1) == 0)
    return true;
  PeerText peer = shtcPeerText(state, connection);
  HQ_LOG_MSG(state->logger, LOG_WARN, SHTC_E_CB_PROOF, peer.length, peer.text,
             shtcCallbackShownId(state, hello.childId));
  return false;
}

// The host the server reports, N / 2 units. The first one reported stays: the grid's job watcher
// may record the host the job runs on at the same time, so the text is set by one exchange.
Status takeHost(HatcherState* state, ChildRec* child, const CallbackHello& hello) {
  uint32_t units = hello.hostBytes / 2;
  std::atomic_ref<char16_t*> host(child->executionHost);
  if (!hello.host || host.load()) return HQ_OK;
  auto* text =
      static_cast<char16_t*>(state->pool->hqPoolAlloc((uint64_t(units) + 1) * 2, HQ_POOL_ZERO));
  if (!text) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, HQ_E_NOMEM);
    return HQ_E_NOMEM;
  }
  for (uint32_t i = 0; i < units; ++i)
    text[i] = char16_t(hello.host[2 * i] | hello.host[2 * i + 1] << 8);
  char16_t* none = nullptr;
  if (!host.compare_exchange_strong(none, text)) {
    state->pool->hqPoolFree(text);
    return HQ_OK;
  }
  child->executionHostLength = units;
  return HQ_OK;
}

// The child's launch service hears of the host; its definition is read only while current.
void tellHost(HatcherState* state, ChildRec* child) {
  if (!std::atomic_ref<char16_t*>(child->executionHost).load() || !shtcChildGenerationHeld(state, child))
    return;
  if (child->serverDef && child->serverDef->launchService)
    child->serverDef->launchService->childReportsHost(child);
  state->configLock->hqLockRelease();
}

// The connection is the protocol's from now on, whether kept, detached or handed to the runtime.
void takeOver(ListenerConnection* connection) {
  ListenerAcceptInfo* info = connection->acceptInfo;
  if (!info) return;
  info->connection = nullptr;
  info->release(info);
}

Status complete(HatcherState* state, ChildRec* child, ListenerConnection* connection,
                const CallbackHello& hello) {
  child->protocolMajor = hello.major;
  child->protocolMinor = hello.minor;
  child->helloSize = uint16_t(hello.used);
  Status status = takeHost(state, child, hello);
  if (status != HQ_OK) return status;
  tellHost(state, child);
  status = shtcCallbackReport(child, connection);
  if (status != HQ_OK) return status;
  // A connection whose hand-over awaits the server's answer has its record already: the
  // answer decides whether it is kept.
  if (!child->connectionDone && !child->registered && !connection->record) {
    const ListenerAcceptInfo* info = connection->acceptInfo;
    const uint64_t early = info && info->count > hello.used ? info->count - hello.used : 0;
    status =
        shtcCallbackAttach(child, connection, early ? info->data + hello.used : nullptr, early);
    if (status != HQ_OK) return status;
  }
  takeOver(connection);
  return HQ_OK;
}

}  // namespace

Status shtcCallbackAccept(ProtocolBinding* binding, ListenerConnection* connection) {
  auto* state = static_cast<HatcherState*>(binding->context);
  const ListenerAcceptInfo* info = connection->acceptInfo;
  if (!info->protocols[HQ_PROTO_CONNECT_BACK]) return wrongPort(state, connection);
  CallbackHello hello;
  switch (shtcCallbackHelloRead(info->data, info->count, &hello)) {
    case CallbackParse::kNeedMore:
      return HQ_OK;
    case CallbackParse::kBad:
      return hostTooLong(state, connection);
    case CallbackParse::kDone:
      break;
  }
  MapNode* node = shtcChildFind(state, hello.childId, HQ_MAP_HOLD);
  if (!node) return unknownChild(state, info, hello);
  auto* child = static_cast<ChildRec*>(node->value);
  Status status = proven(state, connection, child, hello)
                      ? complete(state, child, connection, hello)
                      : SHTC_E_CB_PROOF;
  state->launchedServers->hqMapUnhold(node);
  return status;
}

}  // namespace hq
