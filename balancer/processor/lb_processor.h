// What the Server Hatcher core relies on of the load-balancing processor, the module hqbalancer:
// loaded by name, started with the configuration's start record and its logical servers, stopped
// in two steps around the configuration lock, and released through the extension's release entry.
#pragma once

#include <cstdint>

#include "balancer/processor/lb_start_config.h"
#include "hq/call_ctx.h"
#include "hq/extension.h"
#include "hq/rux_data.h"
#include "hq/status.h"
#include "hq/status_sink.h"

namespace hq {

struct LogicalServerDef;
struct RuxInterface;

class LbProcessor : public ExtModuleHeader {
 public:
  // Starts load balancing for the load-balanced logical servers among count. Called with the
  // configuration current and its lock not held. The start record must outlive the processor.
  virtual Status lbProcessorStart(StatusSink* sink, const LbStartConfig* start, uint32_t count,
                                  LogicalServerDef** logicalServers) = 0;
  // Called before the configuration lock is taken at teardown.
  virtual void lbProcessorBeginStop(StatusSink* sink) = 0;
  // Called under the configuration lock; its status is the teardown's result.
  virtual Status lbProcessorStop(StatusSink* sink) = 0;
  // Loads the cluster of a load-balanced logical server added at run time.
  virtual Status lbProcessorAddCluster(StatusSink* sink, LogicalServerDef* logicalServer) = 0;

  // Behind the LoadBalance methods; the Server Hatcher hands each its caller's arguments and
  // returns the status unchanged. Outputs are the caller's locations.
  virtual Status addLoadBalancer(CallCtx* ctx, const RuxString* clusterId, RuxInterface* loadBalance) = 0;
  virtual Status ping(CallCtx* ctx, const RuxString* hatcherId) = 0;
  virtual Status serverChanged(CallCtx* ctx, const RuxString* xml) = 0;
  virtual Status htcStartServer(CallCtx* ctx, const RuxString* serverId, uint8_t* active,
                                RuxUuid* serverUuid) = 0;
  virtual Status getResponseTime(CallCtx* ctx, const RuxString* connectionId, double* responseTime) = 0;
  virtual Status getRedirectInstance(CallCtx* ctx, const RuxString* clusterId, RuxArray* available,
                                     RuxString** serverId, RuxString** hostName, int32_t* port) = 0;
  virtual Status getListenPort(CallCtx* ctx, const RuxString* instanceId, int32_t* port) = 0;
  virtual Status getRedirectInstanceByResource(CallCtx* ctx, const RuxString* clusterId,
                                               const RuxString* resource, RuxArray* available,
                                               RuxString** serverId, RuxString** hostName,
                                               int32_t* port) = 0;

  RuxString* loadBalanceId = nullptr;  // set when the processor starts, kept while it exists

 protected:
  ~LbProcessor() = default;
};

}  // namespace hq
