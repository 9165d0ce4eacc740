// lbProcessorStart: the clusters loaded by the start record's load mode, the local peer given the
// Server Hatcher's own LoadBalance interface, the worker pool and the servers that run ahead of
// their first client queued to it, the peers joined and the local peer's pause counter
// subscribed. A failed start keeps what it built; the core then releases the processor, whose
// destroy takes it down.
#include <algorithm>
#include <atomic>

#include "balancer/model/records/lb_construction.h"
#include "balancer/model/loading/lb_loading.h"
#include "balancer/model/records/lb_records.h"
#include "balancer/processor/lifecycle/lb_admin_events.h"
#include "balancer/processor/counters/lb_counters.h"
#include "balancer/processor/placement/lb_lookup.h"
#include "balancer/processor/lb_processor_impl.h"
#include "balancer/processor/lifecycle/lb_state.h"
#include "balancer/processor/timers/lb_work_items.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/hqepdl.h"
#include "hq/host_lock.h"
#include "hq/host_map.h"
#include "hq/kernel.h"
#include "hq/rux.h"
#include "runtime/clock/clock.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

constexpr uint32_t kWorkerThreads = 4;
constexpr uint32_t kPoolFlags = 0x8c000000u;
constexpr uint32_t kPoolIdleValue = 500000;
// The host values' buffers: 1024 units and a terminator.
constexpr uint64_t kHostValueBytes = 2050;

// A start writes the stamp twice: once the local peers are connected, and again at its end, also
// when a step failed. The lock keeps a reader that holds it from seeing the value half changed.
void writeStamp(LbProcessor* p) {
  p->stampLock->hqLockAcquire(1, 1);
  p->startStamp = hqTimeNowAdj();
  p->stampLock->hqLockRelease();
}

// A local alias: the host value ("srvhatch.dnsmatch", "srvhatch.hostknownby"), else the session
// option of that meaning; a terminated pool text, left empty when neither is set.
Status readLocalAlias(LbProcessorImpl* p, RuxSession* session, const char16_t* hostValue,
                      uint32_t hostValueUnits, const char16_t* option, uint32_t optionUnits,
                      LbText* out) {
  char16_t buffer[kHostValueBytes / 2] = {};
  // The size goes in as 2048 bytes, two fewer than the buffer, so the last unit stays zero.
  uint64_t size = kHostValueBytes - 2;
  const char16_t* text = buffer;
  uint64_t length = 0;
  if (p->kernel->hqNamedValueGet(hostValue, hostValueUnits, HQ_NV_TEXT, buffer, &size) == HQ_OK) {
    while (length < size / 2 && buffer[length]) ++length;
  } else {
    uint32_t units = 0;
    text = session ? session->option(option, optionUnits, &units) : nullptr;
    // Neither source is an error: the status is HQ_OK and out is left as it was.
    if (!text) return HQ_OK;
    // An option is cut to the same 1024 units a host value may have; one of 3000 units keeps its
    // first 1024.
    length = units < kHostValueBytes / 2 - 1 ? units : kHostValueBytes / 2 - 1;
  }
  return lbPoolTextCopy(p->pool, text, length, out);
}

// Step 4: the names this host answers to, the primary first.
Status takeLocalHostNames(LbProcessorImpl* p, RuxSession* session) {
  // No session, or a session without names, leaves the array null and the count as it was.
  uint32_t count = session ? session->localHostNameCount() : 0;
  if (count == 0) return HQ_OK;
  p->localHostNames =
      static_cast<LbText*>(p->pool->hqPoolAlloc(sizeof(LbText) * count, HQ_POOL_ZERO));
  if (!p->localHostNames) return HQ_E_NOMEM;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t units = 0;
    const char16_t* name = session->localHostName(i, &units);
    if (Status status = lbPoolTextCopy(p->pool, name, units, &p->localHostNames[i])) return status;
    // The count grows with each finished copy, so when a later copy fails it covers only entries
    // that are filled.
    p->localHostNameCount = int32_t(i + 1);
  }
  return HQ_OK;
}

// The id and XML modes need the caller's definitions and refuse a null array; the polling mode
// passes it on as it is. An unknown mode loads nothing and fails the start.
Status loadClusters(LbProcessorImpl* p, StatusSink* sink, const LbStartConfig* start,
                    uint32_t count, LogicalServerDef** defs) {
  p->loadMode = start->loadMode;
  switch (start->loadMode) {
    case LB_LOAD_BY_ID:
      return defs ? lbLoadClustersById(p, sink, count, defs) : HQ_E_INVALID_ARG;
    case LB_LOAD_FROM_XML:
      return defs ? lbLoadClustersFromXml(p, sink, start, count, defs) : HQ_E_INVALID_ARG;
    case LB_LOAD_MQ_POLLING:
      return lbLoadMQPollingClusters(p, sink, start, count, defs);
    default:
      return HQ_E_NOT_SUPPORTED;
  }
}

// Steps 3 to 9: what the start keeps of its record, of the session and of the host.
Status takeStartRecord(LbProcessorImpl* p, CallCtx* ctx, const LbStartConfig* start) {
  // The session may be null. Peers are then not trusted, no DNS name counts as set, and the
  // aliases can come only from the host values.
  RuxSession* session = ctx->session;
  Status status = lbPoolTextCopy(p->pool, start->repositoryId, start->repositoryIdLength,
                                 &p->repositoryName);
  if (status == HQ_OK) status = takeLocalHostNames(p, session);
  if (status != HQ_OK) return status;
  p->trustedPeers = session && session->securityMode() == 1 ? 1 : 0;
  status = readLocalAlias(p, session, u"srvhatch.dnsmatch", 17, u"DNSMATCH", 8, &p->dnsMatch);
  if (status != HQ_OK) return status;
  uint32_t units = 0;
  // Only the presence of the option is kept, not its text.
  p->dnsNameSet = session && session->option(u"DNSNAME", 7, &units) ? 1 : 0;
  status = readLocalAlias(p, session, u"srvhatch.hostknownby", 20, u"HOSTKNOWNBY", 11,
                          &p->hostKnownBy);
  if (status != HQ_OK) return status;
  // The component is kept only when the interface came with it. The count taken here is the
  // processor's own hold on it, which destroy gives up even after a failed start.
  if (start->peerInterface && start->peerComponent) {
    p->adminObject = start->peerComponent;
    p->adminObject->useCount.fetch_add(1);
    p->statistics = start->statistics;
  }
  if (start->ownDefinitionName)
    status = lbPoolTextCopy(p->pool, start->ownDefinitionName, start->ownDefinitionNameLength,
                            &p->hatcherId);
  return status;
}

// Step 12: each cluster's local peer reaches this Server Hatcher through its own interface.
void connectLocalPeers(LbProcessorImpl* p, CallCtx* ctx, const LbStartConfig* start) {
  // Runs after the clusters are loaded, since it writes into each of them. Without an interface
  // the start goes on with a warning and the local peers stay unconnected.
  p->peerEventSink = start->peerEventSink;
  if (!start->peerInterface) {
    HQ_LOG_MSG_ERROR(p->runtimeLogger, LOG_WARN, LB_MSG_NO_ADMIN_OBJECT);
    return;
  }
  for (LbCluster* cluster : p->clusters) {
    cluster->peerSink = p->peerEventSink;
    LbPeer* local = cluster->localPeer;
    // A local peer that already has an interface keeps it and takes no second reference.
    if (!local || local->remote) continue;
    local->remote = start->peerInterface;
    // Each peer holds its own reference to the one shared interface: three clusters with a local
    // peer add three.
    local->remote->addRef(ctx, nullptr);
    local->connState.swap(LB_PEER_NOT_CONNECTED, LB_PEER_CONNECTED);
  }
}

// Step 13: the identity this processor has as a peer.
Status takeIdentity(LbProcessorImpl* p, CallCtx* ctx, const LbStartConfig* start) {
  // The first cluster speaks for the whole processor. A load that produced no cluster, or a first
  // cluster without a named local peer, fails the start here.
  LbCluster* first = p->clusters.count ? p->clusters[0] : nullptr;
  if (!first || !first->localPeer || !first->localPeer->publishedName) return HQ_E_INVALID_ARG;
  const RuxString* name = first->localPeer->publishedName;
  Status status = lbRuxStringCopy(ctx, name->text(), name->units(), &p->loadBalanceId);
  if (status != HQ_OK) return status;
  // The callbacks are kept only when the peers are hatchers; with servers as peers the field is
  // not touched.
  if (first->peerObject == LB_PEER_OBJECT_HATCHER) p->hatcherCallbacks = start->callbacks;
  return HQ_OK;
}

// Step 14.
Status makeWorkPlaces(LbProcessorImpl* p, StatusSink* sink) {
  // The map is made before the pool, so it is in place before any worker thread can run. A failure
  // at either leaves what was made for destroy.
  MapAttrs attrs;
  attrs.a = 1;
  attrs.c = 1;
  attrs.flags = 0x20000000;
  p->connUuidMap = p->kernel->hqMapCreate(&attrs, sink, "ConnUUIDMap");
  if (!p->connUuidMap) return HQ_E_NOMEM;
  // Values left in the map are freed through this routine, so whatever is stored there must be
  // something lbMapValueFree can free.
  p->connUuidMap->hqMapSetEntryDestroy(lbMapValueFree, nullptr);
  WorkerPoolAttrs poolAttrs;
  poolAttrs.threadCount = kWorkerThreads;
  poolAttrs.routine = lbPuddleWork;
  poolAttrs.context = static_cast<LbProcessor*>(p);
  poolAttrs.flags = kPoolFlags;
  poolAttrs.idleValue = kPoolIdleValue;
  p->puddle = p->puddleExt->createPool(&poolAttrs, sink, "LBThrdPuddle");
  return p->puddle ? HQ_OK : HQ_E_NOMEM;
}

// The catalogue's texts take terminated copies.
void terminatedCopy(const char16_t* text, uint64_t length, char16_t (&out)[LB_NAME_MAX + 1]) {
  // A null text gives an empty string, and a longer one is cut at LB_NAME_MAX units, which leaves
  // room for the terminator.
  uint64_t units = text ? std::min<uint64_t>(length, LB_NAME_MAX) : 0;
  std::copy(text, text + units, out);
  out[units] = 0;
}

// Step 16: one START item per MultiBridge endpoint of the server, up to its LBStartSize.
Status preLaunchServer(LbProcessor* p, StatusSink* sink, LbServer* server) {
  LbServerDefCopy* definition = server->definition;
  // An unusable definition is logged and passed over with HQ_OK, so one bad server does not stop
  // the launch of those after it.
  if (!definition || !definition->valid || !definition->logicalServer || !definition->logicalServer->usable) {
    char16_t name[LB_NAME_MAX + 1];
    char16_t id[LB_NAME_MAX + 1];
    terminatedCopy(definition ? definition->name.text : nullptr, definition ? definition->name.length : 0, name);
    terminatedCopy(server->id ? server->id->text() : nullptr, server->id ? server->id->units() : 0, id);
    HQ_LOG_MSG(p->runtimeLogger, LOG_ERROR, LB_MSG_LAUNCH_DEF_UNUSABLE, name, id);
    return HQ_OK;
  }
  // The size is read as a signed 16-bit number: a stored 0xFFFF becomes -1 and, like zero, queues
  // nothing.
  auto size = int32_t(int16_t(server->startSize));
  if (size <= 0) return HQ_OK;
  // A Bridge server's process is launched for its client, so only MultiBridge endpoints count.
  if (size > server->endpoints.count) {
    HQ_LOG_MSG(p->runtimeLogger, LOG_WARN, LB_MSG_START_SIZE_REDUCED);
    // With a start size of 5 and 3 endpoints, 3 items are queued; the loop below would otherwise
    // index past the endpoints.
    size = server->endpoints.count;
  }
  for (int32_t i = 0; i < size; ++i) {
    LbWorkItem item;
    item.kind = LB_WORK_START;
    item.endpoint = server->endpoints[i];
    // A failure to queue ends the start, but items queued before it stay with the pool.
    if (Status status = lbQueueWork(p, sink, server->cluster, item)) return status;
  }
  return HQ_OK;
}

// Step 17 after the joins: the pause counter of every cluster's local peer.
Status registerAdminHandlers(LbProcessorImpl* p, CallCtx* ctx) {
  // A missing local peer is an error even when there is no admin object; the missing object itself
  // only means that nothing is registered.
  for (LbCluster* cluster : p->clusters) {
    if (!cluster->localPeer) return HQ_E_INVALID_ARG;
    if (!p->adminObject) continue;
    if (Status status = lbClusterRegisterAdminHandler(p, ctx, cluster->localPeer)) return status;
  }
  return HQ_OK;
}

// The order matters: the clusters have to be loaded before their local peers are connected, the
// identity comes from the first of those peers, and the pool must exist before work is queued.
// Nothing is undone on failure.
Status startSteps(LbProcessorImpl* p, CallCtx* ctx, StatusSink* sink, const LbStartConfig* start,
                  uint32_t count, LogicalServerDef** defs) {
  Status status = lbProcessorCheckState(p, LB_STATE_STOPPED);
  if (status == HQ_OK) status = takeStartRecord(p, ctx, start);
  if (status == HQ_OK) status = loadClusters(p, sink, start, count, defs);
  if (status != HQ_OK) return status;
  if (hqLogGate(p->initLogger, LOG_INFO)) lbProcessorLogClusters(p);
  connectLocalPeers(p, ctx, start);
  writeStamp(p);
  if ((status = takeIdentity(p, ctx, start)) != HQ_OK) return status;
  if ((status = makeWorkPlaces(p, sink)) != HQ_OK) return status;
  p->stateLock->hqLockAcquire(1, 1);
  // The state turns to running before the launches and joins, so a failure in either leaves a
  // running processor, and destroy then goes through the stop first.
  p->state = LB_STATE_RUNNING;
  p->stateLock->hqLockRelease();
  std::atomic_ref<uint8_t>(p->stopRequested).store(0);
  std::atomic_ref<uint8_t>(p->destroying).store(0);
  if ((status = lbProcessorPreLaunch(p, sink)) != HQ_OK) return status;
  if ((status = lbProcessorConnectClusters(p, ctx, sink, 0, 0, nullptr)) != HQ_OK) return status;
  if ((status = registerAdminHandlers(p, ctx)) != HQ_OK) return status;
  HQ_LOG_MSG(p->runtimeLogger, LOG_INFO, LB_MSG_PROCESSOR_STARTED);
  return HQ_OK;
}

}  // namespace

// Only the first cluster is looked at, and only when its peers are hatchers: the servers launched
// are those of its local peer's host. Anything missing on that path means nothing to launch, not
// an error.
Status lbProcessorPreLaunch(LbProcessor* p, StatusSink* sink) {
  LbCluster* first = p->clusters.count ? p->clusters[0] : nullptr;
  if (!first || first->peerObject != LB_PEER_OBJECT_HATCHER || !first->localPeer) return HQ_OK;
  LbHost* host = first->localPeer->host();
  if (!host) return HQ_OK;
  for (LbServer* server : host->servers)
    if (Status status = preLaunchServer(p, sink, server)) return status;
  return HQ_OK;
}

Status LbProcessorImpl::lbProcessorStart(StatusSink* sink, const LbStartConfig* start,
                                         uint32_t count, LogicalServerDef** logicalServers) {
  // The call context is bound for the length of this call. If binding fails, no step has run and
  // the stamp is not written.
  RuxFactoryCell cell{sessionFactory, pool};
  BoundCallCtx bound(&cell);
  if (bound.status() != HQ_OK) {
    if (sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, bound.status());
    return bound.status();
  }
  Status status = startSteps(this, bound.get(), sink, start, count, logicalServers);
  if (status != HQ_OK) HQ_LOG_MSG_ERROR(runtimeLogger, LOG_ERROR, status);
  writeStamp(this);
  return status;
}

}  // namespace hq
