// GetListenPort: the port on which a running instance's server listens again for the client that
// is sent back to it, set up by the core.
#include <cstring>

#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/statistics/lb_stat_items.h"
#include "balancer/model/records/lb_record_reads.h"
#include "balancer/processor/lifecycle/lb_refresh_hold.h"
#include "balancer/processor/placement/lb_lookup.h"
#include "balancer/processor/placement/lb_placement_entries.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/rux.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// LoadBalance's lbNoReconnectPortsAvailable.
constexpr RuxUuid kNoReconnectPorts = ruxUuidFromText("94FFCAE4-B10D-41B6-864B-0F89A515BE74");
constexpr uint32_t kNoReconnectPortsCode = 0x80047008;

Status noPort(CallCtx* ctx, int32_t* port) {
  *port = -1;
  return ctx->callStatus->raiseWith(ctx, kNoReconnectPorts, kNoReconnectPortsCode);
}

}  // namespace

Status lbProcessorGetListenPort(LbProcessor* processor, CallCtx* ctx, const RuxString* instanceId,
                                int32_t* port) {
  // A placement asks its own hatcher under its cluster lock: while a refresh holds the clusters,
  // there is no port to offer yet, and the placement tries again.
  LbRefreshHold walk(processor, LbRefreshHold::kTry);
  if (walk.status() != HQ_OK) {
    HQ_LOG_TEXT(processor->runtimeLogger, LOG_DEBUG, "A refresh is in progress, so no listen port is offered.");
    return noPort(ctx, port);
  }
  LbConnInst* instance = lbProcessorFindConnInst(processor, nullptr, instanceId);
  walk.release();
  if (!instance) {
    HQ_LOG_MSG_ERROR(processor->runtimeLogger, LOG_ERROR, LB_MSG_CLUSTER_NOT_FOUND,
                     lbTextOf(instanceId));
    return noPort(ctx, port);
  }
  // The state and the process are read under the instance lock; the core's work (a call on the
  // launched server) runs without it, as no remote call runs under an instance lock.
  if (Status status = lbalgConnInstLock(instance, 0, 1, 1)) return lbalgFailCall(ctx, status);
  const bool running = instance->state == LB_INST_RUNNING;
  uint8_t uuid[16];
  std::memcpy(uuid, instance->uuid, sizeof uuid);
  lbalgConnInstUnlock(instance, 1);
  if (!running) {
    HQ_LOG_MSG(processor->runtimeLogger, LOG_DEBUG, LB_MSG_INSTANCE_NOT_RUNNING,
               instance->id ? instance->id->text() : u"");
    return noPort(ctx, port);
  }
  HatcherCallbacks* callbacks = processor->hatcherCallbacks;
  if (!callbacks || !callbacks->reconnectListen) return lbalgFailCall(ctx, HQ_E_NOT_SUPPORTED);
  uint32_t listenPort = 0;
  Status status = callbacks->reconnectListen(callbacks, ctx, uuid, &listenPort);
  // An exception the core raised stays in the context: failing the call keeps its record.
  if (status != HQ_OK) return lbalgFailCall(ctx, status);
  *port = static_cast<int32_t>(listenPort);
  return HQ_OK;
}

}  // namespace hq
