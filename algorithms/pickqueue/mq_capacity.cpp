// How many servers the polling cluster may run at once: the sum of its servers' MaximumSessions
// over the instances not run remotely (a server without a maximum adds nothing), and how many of
// those instances the local hatcher runs. Each counter is set by compare-and-exchange, retried
// when another recount wrote in between, so readers never see a count half made. The possible
// clients are the possible servers here (a polling server takes no clients of its own), and the
// processor shows the clients' cells for a cluster without MultiBridge.
#include "algorithms/pickqueue/mq_algorithm.h"

namespace hq {
namespace {

void store(LbCounterCell& cell, int64_t value) {
  int64_t seen = cell.get();
  while (!cell.value.compare_exchange_weak(seen, value)) {
  }
}

}  // namespace

Status MqPollingAlgorithm::recountCapacity(LbCluster* cluster) {
  int64_t total = 0, local = 0;
  for (const LbListNode* node = cluster->instances; node; node = node->next) {
    const auto* instance = static_cast<const MqConnInst*>(node->value);
    if (instance->state == LB_INST_REMOTE || !instance->endpoint || !instance->endpoint->server) continue;
    int32_t maximum = mqServerOf(instance)->settings.maximumSessions;
    if (maximum > 0) total += maximum;
    if (instance->peer && instance->peer->isLocal) ++local;
  }
  store(cluster->possibleServers, total);
  store(cluster->possibleClients, total);
  store(cluster->possibleServersLocal, local);
  store(cluster->possibleClientsLocal, local);
  return mqPublishSettings(this, cluster);
}

}  // namespace hq
