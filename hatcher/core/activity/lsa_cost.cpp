// Cost: a launched server of a load-balanced logical server reports its cost to the balancer.
#include "balancer/model/lb_server.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/activity/launched_server_activity.h"
#include "hatcher/core/activity/lsa_prologue.h"
#include "hatcher/launch/children/child_rec.h"
#include "runtime/options/typed_value.h"

namespace hq {

Status shtcLsaCost(Component* component, CallCtx* ctx, const RuxUuid* uniqueId, int32_t cost) {
  LsaCall call(component, ctx, uniqueId, "Cost", SHTC_LSA_GENERATION | SHTC_LSA_APP_SERVER);
  if (!call.ok()) return call.answer();
  ServerDef* def = call.def();
  const LogicalServerDef* logical = def->logicalServer;
  // A server that is not balanced gets HQ_OK and its cost is dropped, so it may report without
  // knowing how it is configured.
  if (!logical || !logical->isLoadBalanced || !def->lbServer) return HQ_OK;
  TypedValue value{};
  // The kind must match the union member filled below, as it tells the reader which one to take.
  value.kind = HQ_TV_LONG;
  value.value.i32 = cost;
  Status status = def->lbServer->lbServerReportData(ctx->sink, call.child()->serverUuid, &value);
  // A balancer failure becomes the failed call's status.
  return status == HQ_OK ? HQ_OK : call.fail(status);
}

}  // namespace hq
