// The texts the peer routines log a cluster and a peer by: the cluster's logical-server name and
// id, a peer's name (lbTextUnits and lbTextOf), each as a length and units for "%.*s".
#pragma once

#include "balancer/model/records/lb_record_reads.h"
#include "balancer/model/records/lb_records.h"
#include "hatcher/config/logical_server_def.h"

namespace hq {

inline int lbClusterNameUnits(const LbCluster* cluster) {
  return cluster->definition ? int(cluster->definition->nameLength) : 0;
}
inline const char16_t* lbClusterName(const LbCluster* cluster) {
  return cluster->definition && cluster->definition->name ? cluster->definition->name : u"";
}

}  // namespace hq
