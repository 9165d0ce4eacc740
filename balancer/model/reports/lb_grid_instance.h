// The balanced instance of a grid-launched process: the grid leaves the name of the host it
// started the process on under the process UUID's text as a kernel named value.
#pragma once

#include <cstdint>

#include "balancer/model/records/lb_records.h"

namespace hq {

// The first balanced instance of the cluster whose machine is that host, by name or alias
// (without case) or, for a machine with addresses, by one address the host name resolves to (the
// name then becomes an alias of the machine). Null when no host was left for the UUID, no
// machine matches, or the alias cannot be added ("Unable to add host name alias."). The named
// value is removed in every case where it was found.
LbConnInst* lbFindGridInstance(LbCluster* cluster, const uint8_t uuid[16]);

}  // namespace hq
