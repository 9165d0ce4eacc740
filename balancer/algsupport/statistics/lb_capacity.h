// A cluster's capacity cells: how many servers and clients its instances may hold at once, over
// all peers and on the local one, as an algorithm's recount finds them.
#pragma once

#include <cstdint>

#include "balancer/model/records/lb_records.h"

namespace hq {

// Sets possibleServers and possibleClients to total, and their local cells to local. Each cell is
// set by compare-and-exchange, retried when another recount wrote in between, so readers never
// see a count half made.
void lbalgSetCapacity(LbCluster* cluster, int64_t total, int64_t local);

}  // namespace hq
