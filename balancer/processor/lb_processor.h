// What the Server Hatcher core relies on of the load-balancing processor, the module hqbalancer:
// loaded by name, started with the configuration's start record and its logical servers, stopped
// in two steps around the configuration lock, and released through the extension's release entry.
#pragma once

#include <atomic>
#include <cstdint>

#include "balancer/model/records/lb_pool_types.h"
#include "balancer/processor/lifecycle/lb_start_config.h"
#include "hq/call_ctx.h"
#include "hq/extension.h"
#include "hq/rux_data.h"
#include "hq/status.h"
#include "hq/status_sink.h"

namespace hq {

class HostEvent;
class HostLock;
class HostMap;
class HostThread;
class HqUri;
class HqXml;
class IdentityService;
class LbCluster;
class LbHost;
class Logger;
class MemPool;
class RuxStatistics;
class RuxSessionFactory;
class TcpIpService;
class WorkerPool;
class WorkerPoolService;
struct CompRef;
struct LbMachine;
struct LogicalServerDef;
struct RuxInterface;
struct TypedOptionGroup;

// LbProcessorState.
inline constexpr uint32_t LB_STATE_RUNNING = 1;
inline constexpr uint32_t LB_STATE_STOPPED = 3;
inline constexpr uint32_t LB_STATE_STOPPING = 4;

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

  // The processor record. The model, the algorithm modules (which find the processor under the
  // named value "LBPROCESSOR.HANDLE") and the processor's own threads read these fields.
  int32_t errorCode = 0;  // never set; an algorithm module refuses a processor whose code is not 0
  MemPool* pool = nullptr;  // "LB Processor": every model record comes from it
  TcpIpService* tcp = nullptr;
  HqXml* xml = nullptr;
  IdentityService* identity = nullptr;
  StatusSink* statusSink = nullptr;
  Logger* initLogger = nullptr;     // "Rux.LoadBalancing.Initialization"
  Logger* runtimeLogger = nullptr;  // "Rux.LoadBalancing.Runtime"
  uint32_t state = LB_STATE_STOPPED;  // guarded by stateLock
  HostLock* stateLock = nullptr;      // "LBStateLock"
  WorkerPoolService* puddleExt = nullptr;
  WorkerPool* puddle = nullptr;  // "LBThrdPuddle"
  HostThread* timerThread = nullptr;
  HostEvent* timerDoneEvent = nullptr;
  HostEvent* timerWakeEvent = nullptr;
  HostMap* connUuidMap = nullptr;  // "ConnUUIDMap": connection instances by process UUID
  LbArray<LbCluster> clusters;     // in load order; walked under refreshLock (lb_refresh_hold.h)
  // The first of `clusters`, for readers that hold a cluster lock and so may not wait for the
  // refresh lock; set by every change of the list (lbProcessorNoteClusters).
  std::atomic<LbCluster*> firstCluster{nullptr};
  LbArray<LbHost> hosts;
  LbArray<LbMachine> machines;
  uint8_t destroying = 0;
  uint8_t stopRequested = 0;
  uint8_t checkPeerIdentity = 1;
  HatcherCallbacks* hatcherCallbacks = nullptr;
  LbText repositoryName;
  double startStamp = 0;
  HostLock* stampLock = nullptr;  // "StampLock"
  CompRef* adminObject = nullptr;  // the Server Hatcher component, one use held from start to stop
  RuxStatistics* statistics = nullptr;  // the runtime's items service for adminObject; null: no items
  HqUri* uri = nullptr;
  LbText* localHostNames = nullptr;  // the Rux session's names of this host, the primary first
  int32_t localHostNameCount = 0;
  LbText dnsMatch;
  uint8_t dnsNameSet = 0;
  uint32_t loadMode = 0;
  LbText hatcherId;  // the Server Hatcher's own metadata id
  LbText hostKnownBy;
  LbText localAlias;
  uint8_t trustedPeers = 0;
  TypedOptionGroup** loadResultSet = nullptr;
  int32_t loadResultCount = 0;
  LbPeerEventSink* peerEventSink = nullptr;
  HostLock* refreshLock = nullptr;  // "LBRefreshLock"
  uint32_t repairTimeout = 30;      // seconds, 5 to 14400
  // The contexts the processor binds for itself (loading, construction) come from this factory,
  // or from the runtime's when it is null; tests put a metadata server of their own behind it.
  RuxSessionFactory* sessionFactory = nullptr;

 protected:
  ~LbProcessor() = default;
};

// After a change of processor->clusters, under the refresh lock held exclusively (or before the
// processor runs): the first cluster as its lock-free readers see it.
inline void lbProcessorNoteClusters(LbProcessor* processor) {
  processor->firstCluster.store(processor->clusters.count ? processor->clusters[0] : nullptr);
}

}  // namespace hq
