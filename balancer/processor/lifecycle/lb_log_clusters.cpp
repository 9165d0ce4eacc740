// The start-up summary of every cluster and its balanced instances.
#include <iterator>
#include <string>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/model/records/lb_record_reads.h"
#include "balancer/processor/placement/lb_lookup.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/host_lock.h"
#include "runtime/frame/log.h"
#include "runtime/unicode/case_map.h"

namespace hq {

namespace {

constexpr char16_t kPollingClass[] = u"MQPollingServer";

void logCluster(LbProcessor* processor, LbCluster* cluster) {
  Logger* logger = processor->initLogger;
  const LogicalServerDef* definition = cluster->definition;
  // The definition's texts carry a length, while the messages below take bare pointers, so
  // terminated copies are made here and live until the function returns.
  std::u16string name = definition ? lbTerminatedText(definition->name, definition->nameLength) : u"";
  std::u16string classId = definition ? lbTerminatedText(definition->classId, definition->classIdLength) : u"";
  const char16_t* clusterId = cluster->id ? cluster->id->text() : u"";

  // A polling cluster is summed up by its first server alone, and without servers it logs nothing.
  // The size less 1 drops the terminator: the array holds 16 units, the name 15.
  if (hqStrEqualNoCase16(classId.data(), classId.size(), kPollingClass, std::size(kPollingClass) - 1)) {
    if (cluster->servers.count == 0) return;
    const LbServer* first = cluster->servers[0];
    std::u16string serverName =
        first->definition ? lbTerminatedText(first->definition->name.text, first->definition->name.length) : u"";
    HQ_LOG_MSG(logger, LOG_INFO, LB_MSG_CLUSTER_SUMMARY_ITEM, serverName.c_str(),
               first->id ? first->id->text() : u"");
    return;
  }
  std::u16string algorithm =
      cluster->algorithm ? lbTerminatedText(cluster->algorithm->name, cluster->algorithm->nameLength) : u"";
  HQ_LOG_MSG(logger, LOG_INFO, LB_MSG_CLUSTER_SUMMARY, name.c_str(), clusterId, classId.c_str(),
             algorithm.c_str());
  HQ_LOG_TEXT(logger, LOG_DEBUG, "Cluster %.*s (%s) contains the following instances:",
              static_cast<int>(name.size()), name.c_str(), clusterId);
  // An empty list leaves just the heading above. The id, endpoint and peer's machine are read
  // directly, so a listed instance must have them set.
  for (const LbListNode* node = cluster->instances; node; node = node->next) {
    const auto* instance = static_cast<const LbConnInst*>(node->value);
    const LbText& host = instance->peer->machine->name;
    HQ_LOG_TEXT(logger, LOG_DEBUG, "     InstID: %.*s Host: %.*s Port: %u",
                static_cast<int>(instance->id->units()), instance->id->text(),
                static_cast<int>(host.length), host.text, instance->endpoint->port);
  }
}

}  // namespace

void lbClusterLogSummary(LbProcessor* processor, LbCluster* cluster) {
  // The teardown frees the instance list under this same lock held exclusively, so the list cannot
  // go during the walk. A cluster whose lock is not obtained is left out, and the next ones are
  // still logged.
  if (cluster->lock->hqLockAcquire(0, 1) != HQ_OK) return;
  logCluster(processor, cluster);
  cluster->lock->hqLockRelease();
}

// Just the clusters' own locks are taken, one at a time; the caller must keep the cluster list
// itself from changing.
void lbProcessorLogClusters(LbProcessor* processor) {
  for (LbCluster* cluster : processor->clusters) lbClusterLogSummary(processor, cluster);
}

}  // namespace hq
