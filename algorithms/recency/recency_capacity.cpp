// How many clients the cluster's instances may hold at once: the sum of their servers'
// MaximumServers (remote instances and unlimited servers left out), over all peers and over the
// local one. Each counter is set by compare-and-exchange, retried when another recount wrote in
// between, so readers never see a count half made.
#include "algorithms/recency/recency_algorithm.h"
#include "algorithms/recency/recency_properties.h"

namespace hq {
namespace {

void store(LbCounterCell& cell, int64_t value) {
  int64_t seen = cell.get();
  while (!cell.value.compare_exchange_weak(seen, value)) {
  }
}

}  // namespace

Status RecencyAlgorithm::recountCapacity(LbCluster* cluster) {
  int64_t total = 0, local = 0;
  for (const LbListNode* node = cluster->instances; node; node = node->next) {
    const auto* instance = static_cast<const LbConnInst*>(node->value);
    const auto* server = instance->endpoint ? static_cast<const RecencyServer*>(instance->endpoint->server) : nullptr;
    if (instance->state == LB_INST_REMOTE || !server || server->maximumServers < 0) continue;
    total += server->maximumServers;
    if (instance->peer && instance->peer->isLocal) local += server->maximumServers;
  }
  store(cluster->possibleClients, total);
  store(cluster->possibleServers, total);
  store(cluster->possibleClientsLocal, local);
  store(cluster->possibleServersLocal, local);
  return recencyPublishProperties(this, cluster);
}

}  // namespace hq
