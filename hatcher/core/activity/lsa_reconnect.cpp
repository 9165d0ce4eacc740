// The launched server's side of its reconnect offers and port: ClientDisconnect makes the offer
// of an object ready for its client, EndReconnect ends one of the server's offers, and
// ReturnReconnectPort gives the server's reconnect port back to the bank (or, once it holds none,
// tells the load balancer the server is stopping). A server acts on its own offers only.
#include <atomic>
#include <cstring>

#include "balancer/model/lb_server.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/port_bank.h"
#include "hatcher/config/port_servers.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/activity/launched_server_activity.h"
#include "hatcher/core/start/listen_port.h"
#include "hatcher/core/activity/lsa_prologue.h"
#include "hatcher/core/activity/lsa_reconnect_offers.h"
#include "hatcher/launch/children/child_rec.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// The server's first offer on the port, for object `obj` when one is named.
ServerDef* findOffer(const ListenPort* port, const uint8_t key[16], const RuxUuid* obj) {
  for (ServerDef* def = port->servers; def; def = def->next)
    if (shtcLsaOfferOf(def, key) && (!obj || std::memcmp(def->serverUuid, obj->bytes, 16) == 0))
      return def;
  return nullptr;
}

const char16_t* idOf(const ServerDef* def) { return def->id ? def->id : u""; }

}  // namespace

Status shtcLsaClientDisconnect(Component* component, CallCtx* ctx, const RuxUuid* srv, const RuxUuid* obj) {
  LsaCall call(component, ctx, srv, "ClientDisconnect", 0);
  if (!call.ok()) return call.answer();
  if (!call.def()) return HQ_OK;
  if (Status status = call.holdAppServer()) return status;
  const ServerDef* def = call.def();
  const ChildRec* child = call.child();
  bool readied = false;
  if (const ListenPort* port = def->listenPort) {
    HostLock* lock = call.config()->listenPortLock;
    if (lock->hqLockAcquire(0, 1) == HQ_OK) {
      if (ServerDef* offer = findOffer(port, child->serverUuid, obj)) {
        offer->readyEvent->hqEventPost(0);
        readied = true;
      }
      lock->hqLockRelease();
    }
  }
  if (readied)
    HQ_LOG_MSG(call.state()->logger, LOG_TRACE, SHTC_MSG_CLIENT_DISCONNECT, idOf(def), child->childId);
  else
    HQ_LOG_MSG(call.state()->logger, LOG_DEBUG, SHTC_MSG_CLIENT_DISCONNECT_2, idOf(def), child->childId);
  return HQ_OK;
}

Status shtcLsaEndReconnect(Component* component, CallCtx* ctx, const RuxUuid* srv) {
  LsaCall call(component, ctx, srv, "EndReconnect", SHTC_LSA_ABSENT_OK);
  if (!call.ok()) return call.answer();
  const ServerDef* def = call.def();
  ListenPort* port = def ? def->listenPort : nullptr;
  if (!port) return HQ_OK;
  HostLock* lock = call.config()->listenPortLock;
  if (lock->hqLockAcquire(1, 1) != HQ_OK) return HQ_OK;
  ServerDef* offer = findOffer(port, call.child()->serverUuid, nullptr);
  if (offer) shtcPortServerRemove(port, offer);
  lock->hqLockRelease();
  if (offer) offer->destroy(offer);
  return HQ_OK;
}

Status shtcLsaReturnReconnectPort(Component* component, CallCtx* ctx, const RuxUuid* srv, int32_t) {
  LsaCall call(component, ctx, srv, "ReturnReconnectPort", SHTC_LSA_UNKNOWN_QUIET);
  if (!call.ok()) return call.answer();
  HatcherState* state = call.state();
  ChildRec* child = call.child();
  // Taken out first, so that calls of the server at once give the port back once.
  if (uint32_t* slot = std::atomic_ref<uint32_t*>(child->reconnectPort).exchange(nullptr)) {
    HQ_LOG_TEXT(state->logger, LOG_TRACE, "Returning port %u to port bank", *slot);
    shtcPortBankReturn(call.config(), slot);
    return HQ_OK;
  }
  if (!call.def()) return HQ_OK;
  if (Status status = call.holdAppServer()) return status;
  ServerDef* def = call.def();
  if (def->portSlotCount > 0 && def->lbServer) {
    HQ_LOG_TEXT(state->logger, LOG_DEBUG,
                "Notifying load balancing that child id %u has entered a pending shutdown stage",
                child->childId);
    def->lbServer->lbServerPendingStop(state->sink, child->serverUuid, def);
  }
  return HQ_OK;
}

}  // namespace hq
