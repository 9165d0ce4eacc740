// GetResponseTime: the mean time an instance's server takes to answer a call, from the figures its
// runtime keeps of its calls and their accumulated time, read through its ServerInformation. An
// instance that does not run has answered nothing: 0.0.
#include "balancer/algsupport/lb_admin_interface.h"
#include "balancer/algsupport/lb_connections.h"
#include "balancer/algsupport/lb_counter_read.h"
#include "balancer/algsupport/lb_stat_items.h"
#include "balancer/model/records/lb_record_reads.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/placement/lb_lookup.h"
#include "balancer/processor/placement/lb_placement_entries.h"
#include "balancer/processor/lifecycle/lb_state.h"
#include "hq/rux.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// The longest the server is given for each call of the reading.
constexpr uint32_t kFiguresTimeoutMs = 30000;

Status readFigures(CallCtx* ctx, RuxInterface* information, double* milliseconds) {
  RuxRemoteInterface* remote = information->asRemote();
  if (!remote) return HQ_E_NOT_SUPPORTED;
  const std::u16string names[2] = {u"Rux.Calls", u"Rux.CallTime"};
  std::u16string values[2];
  Status status = lbalgReadCounters(ctx, remote, names, 2, kFiguresTimeoutMs, values);
  if (status == LB_FILTERED_LIST_NO_ITEM) return HQ_E_NOT_SUPPORTED;  // it keeps no such figures
  if (status != HQ_OK) return status;
  return lbalgResponseTime(values[0], values[1], milliseconds) ? HQ_OK : HQ_E_PEER_CALL_FAILED;
}

}  // namespace

Status lbProcessorGetResponseTime(LbProcessor* processor, CallCtx* ctx, const RuxString* instanceId,
                                  double* milliseconds) {
  *milliseconds = 0.0;
  if (Status status = lbProcessorCheckRunning(processor)) return lbalgFailCall(ctx, status);
  LbConnInst* instance = lbProcessorFindConnInst(processor, nullptr, instanceId);
  if (!instance) {
    HQ_LOG_MSG_ERROR(processor->runtimeLogger, LOG_ERROR, LB_MSG_CLUSTER_NOT_FOUND,
                     lbTextOf(instanceId));
    return lbalgFailCall(ctx, HQ_E_INVALID_ARG);
  }
  if (!lbCheckPeerCaller(processor, instance->endpoint->server->cluster, ctx) &&
      !lbCallerAdministers(ctx))
    return lbalgFailCall(ctx, SHTC_E_PEER_NOT_AUTHORIZED);
  if (Status status = lbalgConnInstLock(instance, 0, 1, 1)) return lbalgFailCall(ctx, status);
  const bool running = instance->state == LB_INST_RUNNING;
  lbalgConnInstUnlock(instance, 1);
  if (!running) return HQ_OK;
  RuxInterface* information = nullptr;
  if (Status status = lbalgGetAdminInterface(ctx, instance, &information)) return status;
  double answer = 0.0;
  Status status = readFigures(ctx, information, &answer);
  information->release(ctx, nullptr);
  if (status != HQ_OK) return lbalgFailCall(ctx, status);
  *milliseconds = answer;
  return HQ_OK;
}

}  // namespace hq
