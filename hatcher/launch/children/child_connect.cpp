// The hand-over after the start of a pooled or delayed-connection server: the client is sent to
// the server once it connected back and listens on a reconnect port.
#include <cstring>
#include <new>
#include <string>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/launching/client_identity.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/config_load.h"
#include "hatcher/launch/launch_client.h"
#include "hatcher/launch/children/child_rec.h"
#include "hatcher/launch/children/child_texts.h"
#include "hatcher/launch/launch_request.h"
#include "hatcher/launch/launch_service.h"
#include "hatcher/launch/launch_time_out.h"
#include "hatcher/launch/services/obls_process.h"
#include "hatcher/launch/services/shared_waiter.h"
#include "hq/rux.h"
#include "hq/rux_data.h"
#include "runtime/clock/wait.h"
#include "runtime/frame/log.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

struct HandOver {
  LaunchService* service;
  HatcherState* state;
  ServerDef* def;
  uint8_t key[16];
  LaunchClient* connection;
};

// The server did not come: it is stopped and leaves the table, so no orphan connects back later.
void dropChild(HatcherState* state, uint32_t childId) {
  MapNode* node = shtcChildFind(state, childId, HQ_MAP_HOLD_EX);
  if (!node) return;
  auto* child = static_cast<ChildRec*>(node->value);
  if (child->terminate) child->terminate(child);
  state->launchedServers->hqMapRemove(HQ_MAP_REMOVE_UNHOLD, node);
}

// The client waits no longer than its own time left, when that is shorter than the launch's.
Status waitForServer(HandOver& h, LaunchRequest* request) {
  int32_t timeout = shtcLaunchWaitMs(h.def, h.connection ? h.connection->deadline() : 0);
  HostEvent* event = request->handOver->event;
  Status status = hqWait(nullptr, 1, &event, nullptr, 1, timeout);
  if (status != HQ_OK) {
    HQ_LOG_MSG(h.state->logger, LOG_DEBUG, status);
    dropChild(h.state, static_cast<uint32_t>(request->childId));
    if (status == HQ_E_TIMEOUT) {
      status = SHTC_E_LAUNCH_TIMEOUT;
      HQ_LOG_MSG_ERROR(h.state->logger, LOG_ERROR, status, int(h.def->nameLength), h.def->name, h.def->id);
      HQ_LOG_MSG(h.state->logger, LOG_ERROR, status, int(h.def->nameLength), h.def->name, h.def->id);
    }
    return status;
  }
  uint32_t code = 0;
  event->hqEventGetCode(&code);
  if (code == HQ_OK) return HQ_OK;
  oblsLogLaunchFailed(h.service, request->user);
  HQ_LOG_MSG(h.state->logger, LOG_ERROR, code);
  return HQ_E_SERVER_ENDED;
}

Status redirect(HandOver& h, CallCtx* ctx, const LaunchRequest* request, const char16_t* host,
                uint64_t hostLength) {
  uint32_t port = 0;
  HatcherCallbacks& callbacks = h.state->callbacks;
  Status status = callbacks.reconnectListen(&callbacks, ctx, h.key, &port);
  if (status != HQ_OK) {
    HQ_LOG_MSG_ERROR(h.state->logger, LOG_ERROR, SHTC_MSG_REGISTRATION, h.def->name);
    HQ_LOG_MSG(h.state->logger, LOG_ERROR, SHTC_MSG_REGISTRATION, h.def->name);
    dropChild(h.state, static_cast<uint32_t>(request->childId));
    return status;
  }
  // The login goes only to a client whose identity was authenticated (over an encrypted
  // connection, where it can be sent), as that identity: never as the server's own user.
  RuxString* first = nullptr;
  RuxString* second = nullptr;
  uint32_t identityLength = 0;
  const char16_t* identity = h.connection->user(&identityLength);
  if (h.state->sourceKind == SHTC_SOURCE_METADATA && identity && identityLength) {
    status = shtcResolveClientIdentity(h.service->configuration(), ctx, identity, 0, &first, &second);
    if (status != HQ_OK) return status;
  }
  std::u16string hostText(host ? host : u"", hostLength);
  std::u16string firstText = first ? std::u16string(first->text(), first->units()) : u"";
  std::u16string secondText = second ? std::u16string(second->text(), second->units()) : u"";
  HQ_LOG_MSG(h.state->logger, LOG_INFO, SHTC_MSG_REDIRECT, h.connection->peerText(), hostText.c_str(), port);
  status = h.connection->redirect(h.def->id, static_cast<uint32_t>(h.def->idLength), hostText.data(),
                                  static_cast<uint32_t>(hostText.size()), port,
                                  firstText.c_str(), secondText.c_str());
  if (first) ctx->ctxOps->freeString(ctx, 1, first);
  if (second) ctx->ctxOps->freeString(ctx, 1, second);
  return status;
}

}  // namespace

Status shtcChildConnect(LaunchService* service, LaunchRequest* request, const char16_t* host,
                        uint64_t hostLength) {
  HandOver h{service, service->configuration()->hatcher, service->definition(), {}, nullptr};
  BoundCallCtx bound;
  if (bound.status() != HQ_OK) {
    HQ_LOG_MSG(h.state->logger, LOG_ERROR, bound.status());
    return bound.status();
  }
  CallCtx* ctx = bound.get();
  MapNode* node = shtcChildFind(h.state, static_cast<uint32_t>(request->childId), HQ_MAP_HOLD);
  if (!node) {
    oblsLogLaunchFailed(h.service, request->user);
    return HQ_E_SERVER_ENDED;
  }
  auto* child = static_cast<ChildRec*>(node->value);
  std::memcpy(h.key, child->serverUuid, sizeof h.key);
  h.connection = child->connection;
  h.state->launchedServers->hqMapUnhold(node);
  Status status = request->handOver ? waitForServer(h, request) : HQ_OK;
  if (status == HQ_OK && h.connection) status = redirect(h, ctx, request, host, hostLength);
  return status;
}

}  // namespace hq
