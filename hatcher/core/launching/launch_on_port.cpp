// The hosting program's launch on a port: a server for a client that came in on a port, started
// and waited for while the configuration lock is held shared.
#include <cstring>
#include <new>
#include <string>

#include "balancer/model/lb_server.h"
#include "hatcher/config/build/queue_def.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/launching/launch_wait.h"
#include "hatcher/core/activity/launched_servers.h"
#include "hatcher/core/start/listen_port.h"
#include "hatcher/launch/children/child_texts.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"
#include "runtime/rux/session_bind.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

// Starts a server for a given id and port and returns once it connected back or failed. The entry
// point takes the configuration lock, finds the definition on the listen ports or else the queues,
// frees the port if a slot of that definition listens on it, then launches and waits. The
// definition belongs to the configuration, so the lock is released only after the wait.
bool named(const ServerDef* def, const char16_t* id, uint32_t length) {
  return def->id && hqStrEqualNoCase16(def->id, def->idLength, id, length);
}

ServerDef* findOnList(ServerDef* first, const char16_t* id, uint32_t length) {
  for (ServerDef* def = first; def; def = def->next)
    if (named(def, id, length)) return def;
  return nullptr;
}

// The slot's listener goes, so that the launched server can listen on the port itself.
bool freeSlotPort(ListenPort* listenPort, ServerDef* def, uint32_t port) {
  for (int32_t i = 0; i < def->portSlotCount; ++i) {
    ServerPortSlot& slot = def->portSlots[i];
    if (slot.port != port) continue;
    // A slot with no listener counts as success, since the port is already free; false means that
    // no slot has this port.
    if (!slot.listener) return true;
    if (listenPort->portLock) listenPort->portLock->hqLockAcquire(1, 1);
    // Tested again under the lock: a thread that waited for it may find the listener already
    // destroyed.
    if (slot.listener) slot.listener->destroy();
    slot.listener = nullptr;
    if (listenPort->portLock) listenPort->portLock->hqLockRelease();
    return true;
  }
  return false;
}

Status findServer(HatcherConfig* config, const char16_t* id, uint32_t length, uint32_t port,
                  ServerDef** out, StatusSink* sink) {
  for (ListenPort* listenPort = config->listenPorts; listenPort; listenPort = listenPort->next) {
    ServerDef* def = findOnList(listenPort->servers, id, length);
    if (!def) continue;
    // The listen port's own number needs no slot. With listen port 4000 and a slot on 4010, a
    // request for 4000 passes directly, 4010 closes the slot's listener, and 4020 is refused.
    if (listenPort->port != port && !freeSlotPort(listenPort, def, port)) {
      hqSinkPostMsg(sink, HQ_SEV_ERROR, SHTC_E_PORT_NOT_OF_SERVER, id, port);
      return SHTC_E_PORT_NOT_OF_SERVER;
    }
    *out = def;
    return HQ_OK;
  }
  // Servers on a queue are matched by id alone; the port is not checked for them.
  for (QueueDef* queue = config->queues; queue; queue = queue->next)
    if ((*out = findOnList(queue->servers, id, length))) return HQ_OK;
  hqSinkPostMsg(sink, HQ_SEV_ERROR, SHTC_E_SERVER_NOT_DEFINED, id);
  return SHTC_E_SERVER_NOT_DEFINED;
}

Status launchEnded(HatcherState* state, ServerDef* def, uint32_t code) {
  const char16_t* user = state->maskIdentities ? kMaskedUser : def->launchUser ? def->launchUser : u"";
  HQ_LOG_MSG(state->logger, LOG_ERROR, SHTC_MSG_LAUNCH_FAILED, def->name, user);
  HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, code);
  // The load balancer's servers get a status of its own; the code the server's end posted goes
  // only into the log.
  return def->lbServer ? LB_E_SERVER_ENDED : HQ_E_SERVER_ENDED;
}

Status launchAndWait(HatcherState* state, ServerDef* def, StatusSink* sink, uint32_t port,
                     const uint8_t key[16], int32_t waitMs, const char16_t* id) {
  ShtcLaunchWait wait{static_cast<uint16_t>(port), waitMs, id};
  uint8_t launchKey[16];
  // The launch may write a new key into its argument, so it works on a copy and the caller's key
  // stays as it was.
  std::memcpy(launchKey, key, sizeof launchKey);
  Status status = shtcLaunchAndWait(state, def, &wait, launchKey, sink);
  // An end code goes before the status, so a server that ended early is not reported as a
  // time-out.
  if (wait.endCode) return launchEnded(state, def, wait.endCode);
  // The load balancer tells a server that did not come in time (its connection is retried
  // later) from one that cannot start by this status; the time-out itself is logged already.
  return status == SHTC_E_LAUNCH_TIMEOUT ? HQ_E_TIMEOUT : status;
}

}  // namespace

Status shtcCbLaunchOnPort(HatcherCallbacks* block, StatusSink* sink, const char16_t* serverId,
                          uint32_t serverIdLength, uint32_t port, const uint8_t key[16],
                          int32_t waitMilliseconds) {
  HatcherState* state = block->state;
  alignas(CallCtx) unsigned char storage[HQ_CALL_CTX_SIZE];
  CallCtx* ctx = new (storage) CallCtx{};
  Status status = hqRuxSessionBind(ctx, HQ_CALL_CTX_SIZE, nullptr);
  if (status != HQ_OK) {
    hqSinkPostMsg(sink, HQ_SEV_ERROR, status);
    return status;
  }
  // Shared and without waiting: while a refresh holds the lock, the call fails at once with
  // SHTC_E_CONFIG_BUSY.
  bool locked = state->configLock->hqLockAcquire(0, 0) == HQ_OK;
  if (!locked || !state->config) {
    hqSinkPostMsg(sink, HQ_SEV_ERROR, SHTC_E_CONFIG_BUSY);
    status = SHTC_E_CONFIG_BUSY;
  } else {
    // The copy ends in a null, which the messages rely on, and outlives the wait, which keeps a
    // pointer to it.
    std::u16string id(serverId, serverIdLength);
    ServerDef* def = nullptr;
    status = findServer(state->config, id.c_str(), serverIdLength, port, &def, sink);
    if (status == HQ_OK) status = launchAndWait(state, def, sink, port, key, waitMilliseconds, id.c_str());
  }
  if (locked) state->configLock->hqLockRelease();
  hqRuxCtxEnd(ctx);
  return status;
}

}  // namespace hq
