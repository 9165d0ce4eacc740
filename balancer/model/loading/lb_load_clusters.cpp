// The loaders of load modes 1 and 2: the logical servers of the result set (asked of the metadata
// server, or handed over by the hatcher) become clusters, one per definition named by the set.
// A cluster that cannot be made leaves its definition unusable and the next one follows; only
// running out of memory ends the load.
#include <string>
#include <string_view>
#include <vector>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/model/loading/lb_load_steps.h"
#include "balancer/model/loading/lb_loading.h"
#include "balancer/model/loading/lb_meta_query_run.h"
#include "balancer/processor/lifecycle/lb_start_config.h"
#include "hatcher/config/logical_server_def.h"
#include "runtime/frame/log.h"
#include "runtime/options/typed_option_set.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

// The core hands over every logical server of its configuration; only the balanced ones are
// clusters, and the others are left as they are.
bool balanced(const LogicalServerDef* def) { return def && def->isLoadBalanced; }

std::u16string_view idOf(const LogicalServerDef* def) {
  return {def->id, size_t(def->idLength)};
}

LogicalServerDef* definitionOf(const TypedOptionGroup* group, uint32_t count, LogicalServerDef** defs) {
  std::u16string_view id(group->name, size_t(group->nameLength));
  for (uint32_t i = 0; i < count; ++i)
    if (balanced(defs[i]) && idOf(defs[i]) == id) return defs[i];
  return nullptr;
}

// Step 2 for one logical server: its algorithm module, by the name its BalancingAlgorithm gives.
Status loadAlgorithm(LbProcessor* processor, StatusSink* sink, const TypedOptionGroup* group,
                     LbAlgorithm** algorithm) {
  *algorithm = nullptr;
  const TypedOption* entry = lbFindSubItem(group, LB_KEY_BALANCING_ALGORITHM);
  if (!entry || entry->valueCount < 1 || !entry->values[0]->text) {
    HQ_LOG_MSG(processor->initLogger, LOG_ERROR, LB_E_CLUSTER_LOAD, group->name);
    return LB_E_CLUSTER_LOAD;
  }
  // A copy: the set may be the hatcher's, which the loaders never change.
  std::u16string name(entry->values[0]->text, size_t(entry->values[0]->textLength));
  bool plain = lbAlgorithmNameLower(name.data(), name.size());
  HQ_LOG_TEXT(processor->initLogger, LOG_TRACE, "Loading algorithm %.*s for cluster %.*s.",
              int(name.size()), name.c_str(), int(group->nameLength), group->name);
  Status status = plain ? lbAlgorithmLoad(processor, sink, name.data(), name.size(), algorithm)
                        : LB_E_CLUSTER_LOAD;
  if (status != HQ_OK) HQ_LOG_MSG(processor->initLogger, LOG_ERROR, status, group->name);
  return status;
}

// Step 3 on: the clusters of the set in the processor's loadResultSet, then the publication of
// their properties. Runs on a bound context.
Status loadGroups(LbProcessor* processor, LbLoadRun& run, StatusSink* sink, uint32_t count,
                  LogicalServerDef** defs) {
  CallCtx* ctx = run.ctx();
  Status status = HQ_OK;
  for (TypedOptionGroup** at = processor->loadResultSet; at && *at; ++at) {
    TypedOptionGroup* group = *at;
    if (group->id != LB_KEY_LOGICAL_SERVER) continue;
    LogicalServerDef* def = definitionOf(group, count, defs);
    if (!def) continue;
    HQ_LOG_TEXT(processor->initLogger, LOG_TRACE, "Cluster %.*s found.", int(group->nameLength),
                group->name);
    LbAlgorithm* algorithm = nullptr;
    if ((status = loadAlgorithm(processor, sink, group, &algorithm)) != HQ_OK) {
      def->usable = 0;
      continue;
    }
    LbCluster* cluster = lbClusterCreate(processor, ctx, sink, group, algorithm, def);
    if (!cluster) return HQ_E_NOMEM;
    if ((status = run.keep(def, cluster, lbClusterLoadServers(processor, ctx, sink, cluster))) != HQ_OK)
      return status;
  }
  return lbLoadFinish(processor, ctx, run.loaded, status);
}

}  // namespace

Status lbLoadFinish(LbProcessor* processor, CallCtx* ctx, LbArray<LbCluster>& loaded, Status last) {
  if (processor->clusters.count == 0) return LB_E_CLUSTER_EMPTY;
  if (processor->adminObject)
    return lbClusterPublishProperties(processor, ctx, loaded.items, loaded.count);
  return last;
}

Status lbLoadClustersById(LbProcessor* processor, StatusSink* sink, uint32_t count,
                          LogicalServerDef** defs) {
  if (count == 0) return HQ_OK;
  LbLoadRun run(processor);
  if (Status status = run.status()) return status;
  std::vector<std::u16string_view> ids;
  for (uint32_t i = 0; i < count; ++i) {
    if (!balanced(defs[i])) continue;
    if (!lbMetaIdIsSafe(idOf(defs[i]))) {
      HQ_LOG_MSG(processor->initLogger, LOG_ERROR, LB_MSG_CONNECTION_ATTR_INVALID, u"Id", defs[i]->id);
      defs[i]->usable = 0;
      continue;
    }
    ids.push_back(idOf(defs[i]));
  }
  if (ids.empty()) return processor->clusters.count ? HQ_OK : LB_E_CLUSTER_EMPTY;
  HQ_LOG_TEXT(processor->initLogger, LOG_DEBUG, "Querying metadata server for %u clusters.",
              uint32_t(ids.size()));
  Status status = lbMetaQueryRun(processor, run.ctx(), LB_META_TYPE_LOGICAL_SERVER,
                                 lbMetaClustersQuery(ids.data(), ids.size()));
  // An answer without any object loads no cluster, as one that holds none of the ids.
  if (status == HQ_E_METADATA_NOT_FOUND) return processor->clusters.count ? HQ_OK : LB_E_CLUSTER_EMPTY;
  if (status != HQ_OK) return status;
  run.ownsSet = true;
  return loadGroups(processor, run, sink, count, defs);
}

Status lbLoadClustersFromXml(LbProcessor* processor, StatusSink* sink, const LbStartConfig* start,
                             uint32_t count, LogicalServerDef** defs) {
  HQ_LOG_TEXT(processor->initLogger, LOG_DEBUG, "Processing results from XML.");
  if (!start || !start->definitions || start->definitionCount == 0) return HQ_E_INVALID_ARG;
  LbLoadRun run(processor);
  if (Status status = run.status()) return status;
  processor->loadResultSet = start->definitions;
  processor->loadResultCount = start->definitionCount;
  return loadGroups(processor, run, sink, count, defs);
}

}  // namespace hq
