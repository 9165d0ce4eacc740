// How many servers the polling cluster may run at once: the sum of its servers' MaximumSessions
// over the instances not run remotely (a server without a maximum adds nothing), and how many of
// those instances the local hatcher runs. The possible clients are the possible servers here (a
// polling server takes no clients of its own), and the processor shows the clients' cells for a
// cluster without MultiBridge.
#include "algorithms/pickqueue/mq_algorithm.h"
#include "balancer/algsupport/statistics/lb_capacity.h"

namespace hq {
Status MqPollingAlgorithm::recountCapacity(LbCluster* cluster) {
  int64_t total = 0, local = 0;
  for (const LbListNode* node = cluster->instances; node; node = node->next) {
    const auto* instance = static_cast<const MqConnInst*>(node->value);
    if (instance->state == LB_INST_REMOTE || !instance->endpoint || !instance->endpoint->server) continue;
    int32_t maximum = mqServerOf(instance)->settings.maximumSessions;
    if (maximum > 0) total += maximum;
    if (instance->peer && instance->peer->isLocal) ++local;
  }
  lbalgSetCapacity(cluster, total, local);
  return mqPublishSettings(this, cluster);
}

}  // namespace hq
