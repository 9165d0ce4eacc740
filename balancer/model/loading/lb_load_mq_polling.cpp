// The loader of load mode 5: one cluster per message-queue polling server, always balanced by
// hqpickqueue. The hatcher's set holds the server's object of each polling definition, found by
// the id of the definition's server, and a hatcher object, the servers' host. The set's order is
// the source's (an LDIF file's hatchers usually come first), so it is not read by position.
#include "algorithms/frame/lb_algorithm.h"
#include "balancer/model/records/lb_conn_insts.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/model/loading/lb_load_steps.h"
#include "balancer/model/loading/lb_loading.h"
#include "balancer/processor/lifecycle/lb_start_config.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/server_def.h"
#include "runtime/frame/log.h"
#include "runtime/options/typed_option_set.h"

namespace hq {
namespace {

constexpr char16_t kPollingAlgorithm[] = u"hqpickqueue";

// The cluster's only server, its peers and instances, and the algorithm's start. A failure is
// the cluster's: the caller drops it.
Status loadPollingCluster(LbProcessor* processor, StatusSink* sink, LbCluster* cluster,
                          TypedOptionGroup* object) {
  LogicalServerDef* def = cluster->definition;
  LbServer* server = nullptr;
  if (!object || !lbFindSubItem(object, LB_KEY_ZELQ_TRANSPORT) ||
      lbServerCreate(processor, sink, cluster, object, &server) != HQ_OK || !server ||
      !server->definition || !server->definition->valid) {
    if (server) lbServerDestroy(server);
    HQ_LOG_MSG(processor->initLogger, LOG_ERROR, LB_MSG_SERVER_SKIPPED, def->name);
    return LB_E_METADATA_INVALID;
  }
  if (Status status = cluster->servers.append(processor->pool, server)) {
    lbServerDestroy(server);
    return status;
  }
  HQ_LOG_TEXT(processor->initLogger, LOG_TRACE, "Cluster %.*s contains %u servers.",
              int(def->nameLength), def->name, 1u);
  Status status = lbLoadServerPeers(processor, cluster, server);
  if (status == HQ_OK && !cluster->localPeer) status = LB_E_CLUSTER_SERVERS_LOAD;
  if (status == HQ_OK) status = lbClusterCreatePeerInstances(processor, cluster);
  if (status != HQ_OK) {
    HQ_LOG_MSG(processor->initLogger, LOG_ERROR, status, def->id);
    return status;
  }
  cluster->timeoutMs = server->availabilityTimeoutMs;
  return cluster->algorithm->clusterStart(cluster);
}

// The object of the definition's server in the set: its name is the server's id.
TypedOptionGroup* serverObject(TypedOptionGroup** set, const LogicalServerDef* def) {
  if (def->serverCount < 1 || !def->servers[0] || !def->servers[0]->id) return nullptr;
  std::u16string_view id(def->servers[0]->id, size_t(def->servers[0]->idLength));
  for (TypedOptionGroup** at = set; *at; ++at)
    if ((*at)->id == LB_KEY_SERVER && std::u16string_view((*at)->name, size_t((*at)->nameLength)) == id)
      return *at;
  return nullptr;
}

}  // namespace

Status lbLoadMQPollingClusters(LbProcessor* processor, StatusSink* sink,
                               const LbStartConfig* start, uint32_t count,
                               LogicalServerDef** defs) {
  HQ_LOG_TEXT(processor->initLogger, LOG_DEBUG, "Processing MQ Polling Servers.");
  if (!start || !start->definitions || start->definitionCount == 0) return HQ_E_INVALID_ARG;
  LbLoadRun run(processor);
  if (Status status = run.status()) return status;
  TypedOptionGroup** set = start->definitions;
  processor->loadResultSet = set;
  processor->loadResultCount = start->definitionCount;
  // The servers' host: without a hatcher object no polling server has a peer.
  bool hatcher = false;
  for (TypedOptionGroup** at = set; *at && !hatcher; ++at) hatcher = (*at)->id == LB_KEY_HATCHER;
  if (!hatcher) {
    HQ_LOG_MSG(processor->initLogger, LOG_ERROR, HQ_E_INVALID_ARG);
    return HQ_E_INVALID_ARG;
  }

  Status status = HQ_OK;
  for (uint32_t i = 0; i < count; ++i) {
    LogicalServerDef* def = defs[i];
    if (!def || !def->isLoadBalanced) continue;
    TypedOptionGroup* object = serverObject(set, def);
    HQ_LOG_TEXT(processor->initLogger, LOG_TRACE, "Cluster %.*s found.", int(def->nameLength), def->name);
    HQ_LOG_TEXT(processor->initLogger, LOG_TRACE, "Loading algorithm %.*s for cluster %.*s.",
                int(std::size(kPollingAlgorithm) - 1), kPollingAlgorithm, int(def->nameLength), def->name);
    LbAlgorithm* algorithm = nullptr;
    status = lbAlgorithmLoad(processor, sink, kPollingAlgorithm, std::size(kPollingAlgorithm) - 1, &algorithm);
    if (status != HQ_OK) {
      HQ_LOG_MSG(processor->initLogger, LOG_ERROR, status, def->id);
      def->usable = 0;
      continue;
    }
    LbCluster* cluster = lbClusterCreate(processor, run.ctx(), sink, nullptr, algorithm, def);
    if (!cluster) return HQ_E_NOMEM;
    if ((status = run.keep(def, cluster, loadPollingCluster(processor, sink, cluster, object))) != HQ_OK)
      return status;
  }
  return lbLoadFinish(processor, run.ctx(), run.loaded, status);
}

}  // namespace hq
