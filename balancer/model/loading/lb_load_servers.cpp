// The load of one cluster from its logical server's metadata object: the cluster's own
// properties, its servers, the peers that run them, their connection instances, and the
// algorithm's start. It holds the cluster lock throughout, as the owner of record.
#include <cstdint>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/model/records/lb_conn_insts.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/model/loading/lb_load_steps.h"
#include "balancer/model/loading/lb_loading.h"
#include "balancer/model/records/lb_peers.h"
#include "balancer/model/loading/lb_usage_version.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/host_lock.h"
#include "hq/kernel.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"
#include "runtime/options/typed_option_set.h"

namespace hq {
namespace {

// The cluster's settings of the logical server's object, in entry order.
struct ClusterSettings {
  // Stays false when the object has no timeout entry; loadUnderLock then takes the first server's
  // availabilityTimeoutMs.
  bool timeoutSet = false;
  // The entry's presence alone sets this; its value is not read.
  bool multiBridgeRequired = false;
  // Borrowed from the object, and read only after the last entry, so the servers are made with all
  // settings applied wherever this entry stands. Of two such entries the later one counts.
  const TypedOption* serverRefs = nullptr;
};

// A missing or unreadable version is no error and leaves the definition as it was. A readable one
// is stored before it is tested, so a refused version stays recorded in the definition.
Status applyUsageVersion(LbProcessor* processor, LbCluster* cluster, const TypedOption* entry) {
  const TypedValue* value = entry->valueCount > 0 ? entry->values[0] : nullptr;
  uint32_t number = 0;
  if (!value || !hqVersionParse(value->text, value->textLength, &number)) return HQ_OK;
  cluster->definition->usageVersion = number;
  if (!lbUsageVersionRefused(number)) return HQ_OK;
  HQ_LOG_MSG(processor->initLogger, LOG_ERROR, LB_MSG_SERVER_VERSION, hqVersionText(number).c_str(),
             LB_USAGE_VERSION_REFUSED_TEXT);
  return LB_E_SERVER_VERSION;
}

// Any status but HQ_OK ends the cluster's load at this entry, so an entry that may be ignored has
// to return HQ_OK.
Status applyEntry(LbProcessor* processor, CallCtx* ctx, LbCluster* cluster, const TypedOption* entry,
                  ClusterSettings* settings) {
  const TypedValue* first = entry->valueCount > 0 ? entry->values[0] : nullptr;
  switch (entry->id) {
    // Known here only to keep them from the algorithm in the default case; the algorithm's name
    // was already used to load the module before the cluster was made.
    case LB_KEY_NAME:
    case LB_KEY_CLASS_IDENTIFIER:
    case LB_KEY_BALANCING_ALGORITHM:
      return HQ_OK;
    case LB_KEY_LB_CLUSTER_TIMEOUT:
      if (!first) return HQ_OK;
      cluster->timeoutMs = uint32_t(first->value.i32);
      // Whole seconds, rounded down: 2500 ms gives 2, and 999 ms gives 0.
      cluster->clusterTimeoutSeconds = cluster->timeoutMs / 1000;
      settings->timeoutSet = true;
      return HQ_OK;
    case LB_KEY_PEER_OBJECT:
      // Any other value leaves the peer object the cluster already has.
      if (first && first->subId == LB_PEER_OBJECT_SERVER) cluster->peerObject = LB_PEER_OBJECT_SERVER;
      return HQ_OK;
    case LB_KEY_MULTIBRIDGE_REQUIRED:
      settings->multiBridgeRequired = true;
      return HQ_OK;
    case LB_KEY_SERVER_REF_ID:
      settings->serverRefs = entry;
      return HQ_OK;
    case LB_KEY_USAGE_VERSION:
      return applyUsageVersion(processor, cluster, entry);
    case LB_KEY_USER_ID: {
      // The text of an earlier entry goes back to the pool first, so a repeated entry replaces it
      // without a leak.
      lbPoolTextFree(processor->pool, &cluster->userId);
      if (Status status = lbDupItemText(processor->pool, entry, &cluster->userId)) return status;
      HQ_LOG_MSG(processor->initLogger, LOG_INFO, LB_MSG_CLUSTER_SERVER_24, cluster->userId.text);
      return HQ_OK;
    }
    default: {
      // Entries unknown to the loader belong to the algorithm. One it reports as skipped does not
      // stop the load: the cluster is still built and kept, but its definition stays unusable,
      // because LbLoadRun::keep does not set the flag again.
      Status status = cluster->algorithm->setClusterProperty(ctx, entry, cluster);
      if (status != LB_S_PROPERTY_SKIPPED) return status;
      cluster->definition->usable = 0;
      return HQ_OK;
    }
  }
}

// Steps 3 to 7: the servers the logical server names, each made from its object.
Status loadServers(LbProcessor* processor, StatusSink* sink, LbCluster* cluster,
                   const ClusterSettings& settings) {
  const char16_t* clusterId = cluster->definition->id;
  if (!settings.serverRefs) {
    HQ_LOG_MSG(processor->initLogger, LOG_ERROR, LB_MSG_CONNECTION_ATTR_INVALID, u"Servers", clusterId);
    return LB_E_METADATA_INVALID;
  }
  bool anyValid = false;
  for (int32_t i = 0; i < settings.serverRefs->valueCount; ++i) {
    // A reference without an object ends the whole cluster, unlike an object that no server can be
    // made from, which is passed over below.
    TypedOptionGroup* object = lbReferencedObject(settings.serverRefs, i);
    if (!object) {
      const char16_t* missing = settings.serverRefs->values[i]->text;
      HQ_LOG_MSG(processor->initLogger, LOG_ERROR, LB_MSG_CLUSTER_NOT_FOUND, missing ? missing : u"");
      return LB_E_METADATA_INVALID;
    }
    LbServer* server = nullptr;
    if (lbServerCreate(processor, sink, cluster, object, &server) != HQ_OK || !server) continue;
    // Until the append succeeds nothing else holds the server, so a failure has to destroy it
    // here.
    if (Status status = cluster->servers.append(processor->pool, server)) {
      lbServerDestroy(server);
      return status;
    }
    // An invalid server still joins the list; one valid server among three is enough for the
    // cluster to go on.
    if (server->definition && server->definition->valid) anyValid = true;
  }
  if (cluster->servers.count == 0) {
    HQ_LOG_MSG(processor->initLogger, LOG_ERROR, LB_MSG_SERVER_SKIPPED, clusterId);
    return LB_E_METADATA_INVALID;
  }
  HQ_LOG_TEXT(processor->initLogger, LOG_TRACE, "Cluster %.*s contains %u servers.",
              int(cluster->definition->idLength), clusterId, uint32_t(cluster->servers.count));
  for (LbServer* server : cluster->servers) {
    // A launch waits this long for its server; without the property that is a single millisecond.
    if (server->availabilityTimeoutMs == 1)
      HQ_LOG_TEXT(processor->initLogger, LOG_WARN,
                  "Server %.*s of cluster %.*s has no LBAvailabilityTimeout: a launch of it waits 1 ms.",
                  int(server->id ? server->id->units() : 0), server->id ? server->id->text() : u"",
                  int(cluster->definition->idLength), clusterId);
  }
  // Servers with grid machines are also listed at the cluster's grid host. The list refers to the
  // same servers, it does not make new ones.
  if (cluster->definition->gridLaunch && cluster->gridHost) {
    for (LbServer* server : cluster->servers)
      if (server->gridMachines.count > 0)
        if (Status status = cluster->gridHost->gridServers.append(processor->pool, server)) return status;
  }
  if (!anyValid) {
    HQ_LOG_MSG(processor->initLogger, LOG_ERROR, LB_E_CLUSTER_SERVER_1B, cluster->definition->name,
               clusterId);
    return LB_E_CLUSTER_SERVER_1B;
  }
  // Tested only now because the entry may be read before any server exists.
  if (settings.multiBridgeRequired && !cluster->multiBridge) {
    HQ_LOG_MSG(processor->initLogger, LOG_ERROR, LB_E_CLUSTER_SERVER_1A, clusterId);
    return LB_E_CLUSTER_SERVER_1A;
  }
  return HQ_OK;
}

// The order is fixed: settings steer how servers and peers are made, peers need the complete
// server list, instances need the peers, and the algorithm starts on the finished cluster. A
// failure returns at once and leaves the partly built cluster to the caller, whose LbLoadRun::keep
// destroys it.
Status loadUnderLock(LbProcessor* processor, CallCtx* ctx, StatusSink* sink, LbCluster* cluster) {
  ClusterSettings settings;
  auto* object = static_cast<TypedOptionGroup*>(cluster->loaderContext);
  // Without an object no entry is applied, so serverRefs stays null and loadServers ends the load
  // with LB_E_METADATA_INVALID.
  for (int32_t i = 0; object && i < object->entryCount; ++i)
    if (Status status = applyEntry(processor, ctx, cluster, object->entries[i], &settings)) return status;
  if (Status status = loadServers(processor, sink, cluster, settings)) return status;
  for (LbServer* server : cluster->servers) {
    if (Status status = lbLoadServerPeers(processor, cluster, server)) {
      HQ_LOG_MSG(processor->initLogger, LOG_ERROR, status);
      return status;
    }
  }
  // Can be judged only after the peers of the last server, since any of them may supply the local
  // one.
  if (!cluster->localPeer) {
    HQ_LOG_MSG(processor->initLogger, LOG_ERROR, LB_E_CLUSTER_SERVERS_LOAD, cluster->definition->id);
    return LB_E_CLUSTER_SERVERS_LOAD;
  }
  if (Status status = lbClusterCreatePeerInstances(processor, cluster)) {
    HQ_LOG_MSG(processor->initLogger, LOG_ERROR, status);
    return status;
  }
  // Element 0 exists because loadServers refuses an empty list. It is the first server that could
  // be made: if the first reference was passed over, the second server's timeout counts.
  if (!settings.timeoutSet) cluster->timeoutMs = cluster->servers[0]->availabilityTimeoutMs;
  return cluster->algorithm->clusterStart(cluster);
}

}  // namespace

Status lbLoadServerPeers(LbProcessor* processor, LbCluster* cluster, LbServer* server) {
  LbPeer* made = nullptr;  // a peer already made for another server is not made again
  // Here the server itself stands where a host would, so its hosts and grid machines are not
  // looked at.
  if (cluster->peerObject == LB_PEER_OBJECT_SERVER) {
    for (LbMachine* machine : server->machines)
      if (Status status = lbPeerCreate(processor, cluster, machine, server, 0, &made)) return status;
    return HQ_OK;
  }
  // A peer needs a machine known to both sides: a host on A and B with a server on B and C gives
  // one peer, for B.
  for (LbHost* host : server->hosts)
    for (LbMachine* machine : host->machines)
      if (server->machines.holds(machine))
        if (Status status = lbPeerCreate(processor, cluster, machine, host, 0, &made)) return status;
  // Grid peers hang on the cluster's grid host, and the server keeps its peer in gridPeer instead
  // of the local variable used above.
  for (LbMachine* machine : server->gridMachines)
    if (Status status = lbPeerCreate(processor, cluster, machine, cluster->gridHost, 1, &server->gridPeer))
      return status;
  // This hatcher would run a server it has no definition of: nothing may be launched for it.
  if (!server->defined && server->peer && server->peer->isLocal && server->definition)
    server->definition->valid = 0;
  return HQ_OK;
}

Status lbClusterLoadServers(LbProcessor* processor, CallCtx* ctx, StatusSink* sink,
                            LbCluster* cluster) {
  if (Status status = cluster->lock->hqLockAcquire(1, 1)) return status;
  // The owner is recorded only while the lock is held: set after the acquire and cleared before
  // the release, so that the next holder's entry cannot be wiped. The work sits in loadUnderLock
  // so that each of its early returns still passes through both steps.
  cluster->lockOwner.store(hqKernel->hqTaskCurrent());
  Status status = loadUnderLock(processor, ctx, sink, cluster);
  cluster->lockOwner.store(nullptr);
  cluster->lock->hqLockRelease();
  return status;
}

// Instances made before a failure are not undone here.
Status lbServerCreateConnInsts(LbProcessor* processor, LbPeer* peer, LbServer* server) {
  if (server->bridgeEndpoint)
    if (Status status = lbConnInstCreate(processor, peer, server->bridgeEndpoint)) return status;
  for (LbEndpoint* endpoint : server->endpoints)
    if (Status status = lbConnInstCreate(processor, peer, endpoint)) return status;
  return HQ_OK;
}

}  // namespace hq
