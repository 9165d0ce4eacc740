// ClientIn and ClientOut: a launched server's clients come and go. The load balancer hears of
// them while no reconnect offer of the server is open; a ClientOut while offers are open only
// uses one up (the client that went is the one the offer waits for).
#include <atomic>

#include "balancer/model/lb_server.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/activity/launched_server_activity.h"
#include "hatcher/core/activity/lsa_prologue.h"
#include "hatcher/launch/children/child_rec.h"
#include "runtime/clock/clock.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// One unit of the reconnect count, taken only while it is above 0 (concurrent ClientOut calls
// never take it below).
bool takeReconnect(ChildRec* child) {
  int64_t count = child->reconnectCount.load();
  while (count > 0)
    if (child->reconnectCount.compare_exchange_weak(count, count - 1)) return true;
  return false;
}

bool balancerHears(const ServerDef* def, const ChildRec* child) {
  const LogicalServerDef* logical = def->logicalServer;
  return logical && logical->isLoadBalanced && !child->skipLbProcess && def->lbServer;
}

Status clientMoved(Component* component, CallCtx* ctx, const RuxUuid* uniqueId, RuxString* clientIP,
                   bool entering) {
  LsaCall call(component, ctx, uniqueId, entering ? "ClientIn" : "ClientOut",
               SHTC_LSA_GENERATION | SHTC_LSA_APP_SERVER);
  if (!call.ok()) return call.answer();
  ServerDef* def = call.def();
  ChildRec* child = call.child();
  const char16_t* client = clientIP ? clientIP->text() : u"";
  uint32_t clientLength = clientIP ? clientIP->units() : 0;
  HQ_LOG_MSG(call.state()->logger, LOG_DEBUG, SHTC_MSG_CLIENT_IN_OUT, def->id, int(child->childId),
             client, entering ? u"entering" : u"leaving");
  Status result = HQ_OK;
  if (entering ? child->reconnectCount.load() == 0 : !takeReconnect(child)) {
    if (balancerHears(def, child)) {
      Status status = entering
                          ? def->lbServer->lbServerAddClient(ctx->sink, client, clientLength, child->serverUuid)
                          : def->lbServer->lbServerRemoveClient(ctx->sink, client, clientLength, child->serverUuid);
      if (status != HQ_OK) result = call.fail(status);
      child->clientCount.fetch_add(entering ? 1 : -1);
    }
  }
  if (def->logicalServer)
    std::atomic_ref<double>(def->logicalServer->lastAccessTime).store(hqTimeNow(nullptr), std::memory_order_relaxed);
  return result;
}

}  // namespace

Status shtcLsaClientIn(Component* component, CallCtx* ctx, const RuxUuid* uniqueId, RuxString* clientIP) {
  return clientMoved(component, ctx, uniqueId, clientIP, true);
}

Status shtcLsaClientOut(Component* component, CallCtx* ctx, const RuxUuid* uniqueId, RuxString* clientIP) {
  return clientMoved(component, ctx, uniqueId, clientIP, false);
}

}  // namespace hq
