// Connection instances: one per pair of a server endpoint and a peer that may run it.
#pragma once

#include <cstdint>

#include "balancer/model/records/lb_records.h"
#include "hq/host_map.h"
#include "hq/status.h"

namespace hq {

// Makes the instance of a peer and an endpoint and files it in the endpoint's instances, the
// peer's instances and, when it is balanced, the cluster's instances. An instance of a peer that
// is neither local nor grid is LB_INST_REMOTE; the local or grid one becomes the endpoint's
// localInstance. Statuses: HQ_E_NOMEM, HQ_E_LISTEN_PARAMS_ACCESS when its URI cannot be made, a
// name past LB_NAME_MAX's status; a half-made instance is released at once.
Status lbConnInstCreate(LbProcessor* processor, LbPeer* peer, LbEndpoint* endpoint);

// Makes every connection instance of a cluster: each peer with the endpoints of the servers it
// runs on its machine, then the grid peers with the grid servers. The first failure is returned.
Status lbClusterCreatePeerInstances(LbProcessor* processor, LbCluster* cluster);

// The entry-destroy routine of a "Process Instance List" map (context: the processor): lowers the
// parent's process counts and destroys the process instance.
void lbProcInstEntryFree(void* context, MapNode* node);

// Makes the instance's id again from its peer's current name.
Status lbConnInstFormatId(LbProcessor* processor, LbPeer* peer, LbConnInst* instance);

}  // namespace hq
