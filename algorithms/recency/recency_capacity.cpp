// How many clients the cluster's instances may hold at once: the sum of their servers'
// MaximumServers (remote instances and unlimited servers left out), over all peers and over the
// local one.
#include "algorithms/recency/recency_algorithm.h"
#include "algorithms/recency/recency_properties.h"
#include "balancer/algsupport/statistics/lb_capacity.h"

namespace hq {
Status RecencyAlgorithm::recountCapacity(LbCluster* cluster) {
  int64_t total = 0, local = 0;
  for (const LbListNode* node = cluster->instances; node; node = node->next) {
    const auto* instance = static_cast<const LbConnInst*>(node->value);
    const auto* server = instance->endpoint ? static_cast<const RecencyServer*>(instance->endpoint->server) : nullptr;
    if (instance->state == LB_INST_REMOTE || !server || server->maximumServers < 0) continue;
    total += server->maximumServers;
    if (instance->peer && instance->peer->isLocal) local += server->maximumServers;
  }
  lbalgSetCapacity(cluster, total, local);
  return recencyPublishProperties(this, cluster);
}

}  // namespace hq
