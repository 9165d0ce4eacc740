/*
 * Stores one total in two capacity cells and one local count in two more, each cell atomically.
 */
#include "balancer/algsupport/statistics/lb_capacity.h"

namespace hq {
namespace {

void store(LbCounterCell& cell, int64_t value) {
  int64_t seen = cell.get();
  // A failed exchange reloads seen, so the loop retries until value is in.
  while (!cell.value.compare_exchange_weak(seen, value)) {
  }
}

}  // namespace

void lbalgSetCapacity(LbCluster* cluster, int64_t total, int64_t local) {
  store(cluster->possibleServers, total);
  store(cluster->possibleClients, total);
  store(cluster->possibleServersLocal, local);
  store(cluster->possibleClientsLocal, local);
}

}  // namespace hq
