// The processor the module hqbalancer hands out: the core's entries on the processor record, the
// state machine (stopped, running, stopping) and what the module entry makes for its life (pool,
// loggers, extensions, events, locks, the timer thread and the named value "LBPROCESSOR.HANDLE").
#pragma once

#include <cstdint>

#include "balancer/processor/lb_processor.h"

namespace hq {

class HostKernel;
struct ExtContext;

// How long destroy waits for the timer thread to end; past it the processor's memory is kept,
// since the thread may still read it.
inline constexpr int32_t LB_TIMER_END_WAIT_MS = 60000;

class LbProcessorImpl final : public LbProcessor {
 public:
  Status getVersion(uint64_t* version, uint64_t* release, uint64_t* modification) override;
  Status getApiVersion(uint64_t* version, uint64_t* release, uint64_t* modification) override;
  // lbProcessorDestroy: stops when still running, tears every cluster down, ends the timer thread
  // and frees everything with the pool.
  void destroy() override;

  Status lbProcessorStart(StatusSink* sink, const LbStartConfig* start, uint32_t count,
                          LogicalServerDef** logicalServers) override;
  void lbProcessorBeginStop(StatusSink* sink) override;
  Status lbProcessorStop(StatusSink* sink) override;
  Status lbProcessorAddCluster(StatusSink* sink, LogicalServerDef* logicalServer) override;

  Status addLoadBalancer(CallCtx* ctx, const RuxString* clusterId, RuxInterface* loadBalance) override;
  Status ping(CallCtx* ctx, const RuxString* hatcherId) override;
  Status serverChanged(CallCtx* ctx, const RuxString* xml) override;
  Status htcStartServer(CallCtx* ctx, const RuxString* serverId, uint8_t* active,
                        RuxUuid* serverUuid) override;
  Status getResponseTime(CallCtx* ctx, const RuxString* connectionId, double* responseTime) override;
  Status getRedirectInstance(CallCtx* ctx, const RuxString* clusterId, RuxArray* available,
                             RuxString** serverId, RuxString** hostName, int32_t* port) override;
  Status getListenPort(CallCtx* ctx, const RuxString* instanceId, int32_t* port) override;
  Status getRedirectInstanceByResource(CallCtx* ctx, const RuxString* clusterId,
                                       const RuxString* resource, RuxArray* available,
                                       RuxString** serverId, RuxString** hostName,
                                       int32_t* port) override;

  // Begin-stop's work: "ConnAvailable" of every cluster posted with LB_E_STATE_STOPPING, then the
  // state stopping, then the sessions of polling clusters ended. The state lock is not held on
  // entry.
  Status beginStop(StatusSink* sink);
  // Each polling cluster's algorithm told LB_OP_SHUTDOWN without an instance: its threads end
  // their sessions while the servers' ends can still reach the model.
  void endPollingSessions();
  // Stop's second phase, under the state lock held exclusively: worker pool, administration
  // object, cluster teardown, "ConnUUIDMap"; the state becomes stopped.
  void stopStopping(StatusSink* sink);
  // Lets go of the use of the Server Hatcher component taken at start (stop, or the destroy
  // of a processor whose start failed).
  void releaseAdminObject(StatusSink* sink);

  HostKernel* kernel = nullptr;
  bool handleRegistered = false;
};

// The module entry's work: null (with the reason posted to the context's sink when it has one)
// when the processor cannot be made.
LbProcessor* lbProcessorCreate(ExtContext* context);

// "OSENV.RUXLB_REPAIR_TIMEOUT" in seconds, 5 to 14400 (30 when unset); the value found and any
// correction are logged on the logger.
uint32_t lbProcessorReadRepairTimeout(HostKernel* kernel, Logger* logger);

// The routine of "TimerThread": it walks the clusters' timers (lbTimerWalk) whenever the nearest
// one runs out or the wake event is posted, until destroy sets `destroying`.
void lbTimerThread(void* processor);

// The servers of this Server Hatcher's definition that run ahead of their first client (their
// LBStartSize) get one START work item per MultiBridge endpoint (a Bridge server, having none, starts
// nothing ahead), so that the start does not wait for them; only when the first cluster's peers
// are Server Hatchers. An unusable definition is logged and skipped; a work item that cannot be
// queued ends it with its status.
Status lbProcessorPreLaunch(LbProcessor* processor, StatusSink* sink);

// Joins the peers of the clusters (all when `clusters` is null): each cluster's counter items are
// published and one JOIN item queued per remote peer ("ConnReady" posted at once for a cluster
// without any); the wait for them is bounded by LB_JOIN_WAIT_MS; the core's own port is made to
// listen; a second pass of joins is queued, and with `waitUnbounded` (a run-time add) waited for
// too, within the same bound. Then the clusters' algorithms are told that their clusters start.
Status lbProcessorConnectClusters(LbProcessorImpl* processor, CallCtx* ctx, StatusSink* sink,
                                  uint8_t waitUnbounded, int32_t count, LbCluster** clusters);

}  // namespace hq
