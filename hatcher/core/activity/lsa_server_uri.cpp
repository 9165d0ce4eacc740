// GetServerURI: a launched server asks for the URI by which a client of one of its objects finds
// it again, and the hatcher puts a reconnect offer for that object on the server's listen port.
// The URI goes out only once the offer is on the list: a failing call hands out nothing.
#include <cstring>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/port_servers.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/activity/launched_server_activity.h"
#include "hatcher/core/start/listen_port.h"
#include "hatcher/core/activity/lsa_prologue.h"
#include "hatcher/core/activity/lsa_reconnect_offers.h"
#include "hatcher/core/activity/lsa_uri_text.h"
#include "hatcher/launch/children/child_rec.h"
#include "hq/rux.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

// The offers already waiting, counted with listenPortLock held; a server at the limit gets none.
Status room(LsaCall& call, const ListenPort* port) {
  const ChildRec* child = call.child();
  const int32_t waiting = shtcLsaOfferCount(port, child->serverUuid);
  if (waiting < SHTC_LSA_RECONNECT_MAX) return HQ_OK;
  const ServerDef* def = call.def();
  HQ_LOG_TEXT(call.state()->logger, LOG_ERROR,
              "Server %.*s (child %u) already has %d reconnect offers waiting; no URI is made until "
              "one is used or ended",
              int(def->id ? def->idLength : 0), def->id ? def->id : u"", child->childId, waiting);
  return HQ_E_URI_GENERATE_FAILED;
}

// Before anything is made: a server without a listen port (a queue server) has no list to offer
// on, and a server at the limit gets nothing.
Status checkRoom(LsaCall& call) {
  const ListenPort* port = call.def()->listenPort;
  if (!port) {
    HQ_LOG_TEXT(call.state()->logger, LOG_ERROR,
                "Server of child %u has no listen port a client could come back to; no URI is made",
                call.child()->childId);
    return HQ_E_URI_GENERATE_FAILED;
  }
  HostLock* lock = call.config()->listenPortLock;
  if (Status status = lock->hqLockAcquire(0, 1)) {
    HQ_LOG_MSG(call.state()->logger, LOG_ERROR, status);
    return HQ_E_URI_GENERATE_FAILED;
  }
  Status status = room(call, port);
  lock->hqLockRelease();
  return status;
}

// A reconnect definition for object `obj`: only what the Bridge reads of it is set.
ServerDef* makeOffer(LsaCall& call, const RuxUuid* obj) {
  ServerDef* offer = shtcServerDefCreate(call.config());
  if (!offer) return nullptr;
  EventAttrs attrs{};
  offer->readyEvent = call.state()->kernel->hqEventCreate(&attrs, call.ctx()->sink, nullptr);
  offer->isReconnect = 1;
  if (!offer->readyEvent) {
    offer->destroy(offer);
    return nullptr;
  }
  offer->defined = 1;
  std::memcpy(offer->launchedKey, call.child()->serverUuid, sizeof offer->launchedKey);
  std::memcpy(offer->serverUuid, obj->bytes, sizeof offer->serverUuid);
  return offer;
}

// Puts the offer at the end of the port's list; the limit is checked again, as calls of the same
// server may have passed the first check at once. Failures are posted.
Status offer(LsaCall& call, const RuxUuid* obj) {
  StatusSink* sink = call.ctx()->sink;
  ServerDef* made = makeOffer(call, obj);
  if (!made) {
    if (sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_NOMEM);
    return HQ_E_NOMEM;
  }
  HostLock* lock = call.config()->listenPortLock;
  Status status = lock->hqLockAcquire(1, 1);
  if (status != HQ_OK) {
    if (sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, status);
  } else {
    ListenPort* port = call.def()->listenPort;
    status = room(call, port);
    if (status == HQ_OK) {
      shtcPortServerAppend(port, made);
      call.child()->reconnectCount.fetch_add(1);
    }
    lock->hqLockRelease();
  }
  if (status != HQ_OK) made->destroy(made);
  return status;
}

}  // namespace

Status shtcLsaGetServerURI(Component* component, CallCtx* ctx, const RuxUuid* srv, const RuxUuid* obj,
                           RuxString** out) {
  *out = nullptr;
  LsaCall call(component, ctx, srv, "GetServerURI", SHTC_LSA_GENERATION | SHTC_LSA_APP_SERVER);
  if (!call.ok()) return call.answer();
  if (Status status = checkRoom(call)) return call.fail(status);
  std::u16string text;
  if (Status status = shtcLsaUriText(call, obj, &text)) return call.fail(status);
  RuxString* uri = nullptr;
  // A runtime that cannot make the string answers for itself; the call is not failed.
  if (Status status = ctx->ctxOps->newString(ctx, 1, uint32_t(text.size()), &uri)) return status;
  std::memcpy(uri->text(), text.data(), text.size() * sizeof(char16_t));
  if (Status status = offer(call, obj)) {
    ctx->ctxOps->freeString(ctx, 1, uri);
    return call.fail(status);
  }
  *out = uri;
  return HQ_OK;
}

}  // namespace hq
