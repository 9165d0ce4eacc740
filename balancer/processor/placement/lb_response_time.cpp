// GetResponseTime: the mean time an instance's server takes to answer a call, from the figures its
// runtime keeps of its calls and their accumulated time, read through its ServerInformation. An
// instance that does not run has answered nothing: 0.0.
//
// Only the hatcher that launched a server reaches its ServerInformation (over the server's
// registration). An instance of another hatcher is therefore asked of that hatcher, over the peer
// connection this one holds, once this hatcher has checked its caller; the owner checks this
// hatcher in turn as a peer of the cluster. An owner that is not connected (gone, or not joined
// yet) or does not answer offers no administration: LB_E_NO_INTERFACE. A Bridge connection runs no
// server of its own:
// its figures are those of its running processes together.
#include "balancer/algsupport/remote_calls/lb_admin_interface.h"
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/statistics/lb_counter_read.h"
#include "balancer/algsupport/remote_calls/lb_remote_calls.h"
#include "balancer/algsupport/statistics/lb_stat_items.h"
#include "balancer/model/records/lb_record_reads.h"
#include "balancer/processor/lifecycle/lb_refresh_hold.h"
#include "balancer/processor/lifecycle/lb_state.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/placement/lb_lookup.h"
#include "balancer/processor/placement/lb_placement_entries.h"
#include "hq/host_map.h"
#include "hq/rux.h"
#include "runtime/frame/log.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

// The longest the server is given for each call of the reading.
constexpr uint32_t kFiguresTimeoutMs = 30000;

bool running(LbConnInst* instance) {
  if (lbalgConnInstLock(instance, 0, 1, 1) != HQ_OK) return false;
  const bool answer = instance->state == LB_INST_RUNNING;
  lbalgConnInstUnlock(instance, 1);
  return answer;
}

// The instance lives at another hatcher, which alone launched its server.
bool ownedElsewhere(const LbConnInst* instance) {
  const LbPeer* peer = instance->peer;
  return peer && !peer->isLocal && !peer->grid;
}

// Adds the figures of the instance's server. A failure is the call's error.
Status addFigures(CallCtx* ctx, LbConnInst* instance, LbCallFigures* figures) {
  RuxInterface* information = nullptr;
  if (Status status = lbalgGetAdminInterface(ctx, instance, &information)) return status;
  Status status = HQ_E_NOT_SUPPORTED;
  if (RuxRemoteInterface* remote = information->asRemote()) {
    const std::u16string names[2] = {u"Rux.Calls", u"Rux.CallTime"};
    std::u16string values[2];
    status = lbalgReadCounters(ctx, remote, names, 2, kFiguresTimeoutMs, values);
    if (status == LB_FILTERED_LIST_NO_ITEM) status = HQ_E_NOT_SUPPORTED;  // it keeps no such figures
    if (status == HQ_OK && !lbalgAddCallFigures(values[0], values[1], figures)) status = HQ_E_PEER_CALL_FAILED;
  }
  information->release(ctx, nullptr);
  return status == HQ_OK ? HQ_OK : lbalgFailCall(ctx, status);
}

// The running processes of a Bridge connection, each held in the map while it is asked, so that
// one that ends meanwhile is not freed under the question.
Status addProcessFigures(CallCtx* ctx, LbConnInst* connection, LbCallFigures* figures) {
  HostMap* processes = connection->processInstances;
  for (MapNode* entry = processes->hqMapNext(HQ_MAP_HOLD, nullptr); entry;) {
    auto* process = static_cast<LbConnInst*>(entry->value);
    Status status = process && running(process) ? addFigures(ctx, process, figures) : HQ_OK;
    MapNode* next = status == HQ_OK ? processes->hqMapNext(HQ_MAP_HOLD, entry) : nullptr;
    processes->hqMapUnhold(entry);
    if (status != HQ_OK) return status;
    entry = next;
  }
  return HQ_OK;
}

bool runsProcesses(const LbConnInst* instance) {
  return !instance->parent && instance->endpoint->kind != LB_ENDPOINT_MULTIBRIDGE &&
         instance->processInstances && instance->processCount.get() > 0;
}

// An owner not connected here, or one the call could not reach (gone a moment ago, stopped,
// stopping): what the caller learns is that it has no administration to offer.
bool ownerUnreachable(Status status) {
  return status == LB_E_RETRY_LAUNCH || status == HQ_E_NONE_AVAILABLE || status == HQ_E_CLIENT_TIMEOUT ||
         status == HQ_E_PROCESS_SHUTDOWN;
}

// The owning hatcher's answer for the key as the caller gave it, asked in a context of this
// processor's own.
Status askOwner(LbProcessor* processor, CallCtx* ctx, LbPeer* owner, const RuxString* key, double* milliseconds) {
  RuxFactoryCell cell{processor->sessionFactory, processor->pool};
  BoundCallCtx bound(&cell);
  if (bound.status() != HQ_OK) return lbalgFailCall(ctx, bound.status());
  LbRemoteArgs args;
  args.text = key;
  LbRemoteAnswer answer;
  Status status = lbalgRemoteCall(owner, bound.get(), LB_CALL_GET_RESPONSE_TIME, args, &answer);
  lbalgRemoteAnswerFree(processor, &answer);
  if (ownerUnreachable(status)) status = LB_E_NO_INTERFACE;
  if (status != HQ_OK) return lbalgFailCall(ctx, status);
  *milliseconds = answer.responseTime;
  return HQ_OK;
}


}  // namespace

Status lbProcessorGetResponseTime(LbProcessor* processor, CallCtx* ctx, const RuxString* instanceId,
                                  double* milliseconds) {
  *milliseconds = 0.0;
  if (Status status = lbProcessorCheckRunning(processor)) return lbalgFailCall(ctx, status);
  const LbInstanceKey key =
      instanceId ? lbSplitInstanceKey(instanceId->text(), instanceId->units()) : LbInstanceKey{};
  LbRefreshHold walk(processor);
  if (Status status = walk.status()) return lbalgFailCall(ctx, status);
  LbConnInst* connection = lbProcessorFindConnection(processor, key);
  walk.release();
  if (!connection) return lbLookupNotFound(processor, ctx, instanceId);
  const bool elsewhere = ownedElsewhere(connection);
  // This hatcher knows of another's processes only what that one reports: their owner resolves them.
  LbConnInst* instance = elsewhere ? connection : lbInstanceKeyResolve(connection, key);
  if (!instance) return lbLookupNotFound(processor, ctx, instanceId);
  if (!lbCheckPeerCaller(processor, connection->endpoint->server->cluster, ctx) && !lbCallerAdministers(ctx))
    return lbalgFailCall(ctx, SHTC_E_PEER_NOT_AUTHORIZED);
  if (elsewhere) return askOwner(processor, ctx, connection->peer, instanceId, milliseconds);
  if (!running(instance)) return HQ_OK;
  LbCallFigures figures;
  if (Status status = runsProcesses(instance) ? addProcessFigures(ctx, instance, &figures)
                                              : addFigures(ctx, instance, &figures))
    return status;
  *milliseconds = lbalgMeanCallTime(figures);
  return HQ_OK;
}

}  // namespace hq
