#include "platform/rux/classes/cluster_instance.h"

#include "hatcher/config/logical_server_def.h"

namespace hq::rux {

Status ClusterInstance::init(CallCtx*, void* record) {
  const auto* init = static_cast<const ClusterInstanceInit*>(record);
  if (!init || !init->cluster) return HQ_E_INVALID_ARG;
  const LogicalServerDef& cluster = *init->cluster;
  if ((cluster.idLength && !cluster.id) || (cluster.nameLength && !cluster.name))
    return HQ_E_INVALID_ARG;
  id_.assign(cluster.id ? cluster.id : u"", cluster.idLength);
  name_.assign(cluster.name ? cluster.name : u"", cluster.nameLength);
  return HQ_OK;
}

}  // namespace hq::rux
