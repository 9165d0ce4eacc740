// Peers of a cluster: the Server Hatchers (peer object "Hatcher") or servers (peer object "Server")
// that share it, one per machine, kept sorted by name; and the texts a peer is known by.
#pragma once

#include <cstdint>

#include "balancer/model/records/lb_records.h"
#include "hq/status.h"

namespace hq {

// The class of the remote LoadBalance object of a cluster whose peers are Server Hatchers.
inline constexpr char16_t LB_HATCHER_CLASS_ID[] = u"6A829631-BE4A-4CFF-82F6-B378705DF34C";

// Makes the peer of hostOrServer (an LbHost for peer object "Hatcher", an LbServer for "Server")
// on a machine, inserted into the cluster's peers (gridPeers when grid is 1). When the same peer
// exists already (same host or server, machine name equal without case) the result is 0 and *out
// null. Statuses: HQ_E_NOMEM, HQ_E_LISTEN_PARAMS_ACCESS when its URI or peer id cannot be made,
// a name past LB_NAME_MAX's status, or the call context's bind failure.
Status lbPeerCreate(LbProcessor* processor, LbCluster* cluster, LbMachine* machine,
                    void* hostOrServer, uint8_t grid, LbPeer** out);

// The destroy routine of a peer: ends its administration event connection, releases its remote
// interface, texts, lock and instance list (not the instances) and frees it. A call context that
// cannot be bound leaves the peer as it is and returns the bind status.
Status lbPeerDestroy(LbPeer* peer);

// Makes the peer's name again from its machine's current name, and publishedName when it is empty.
Status lbFormatHostQualifiedName(LbProcessor* processor, LbPeer* peer);

// Makes the peer's peerId and uri again.
Status lbBuildPeerId(LbProcessor* processor, LbPeer* peer);

}  // namespace hq
