// What the two ends of a negotiation share besides the peer protocol's entries: the link of a
// peer under the cluster lock, the CONNECT notice and the host-name update.
#pragma once

#include <cstdint>

#include "balancer/model/records/lb_records.h"
#include "hq/call_ctx.h"
#include "hq/status.h"

namespace hq {

// lbClusterLinkPeer for a caller that holds the cluster lock exclusively (a request thread is not
// always a task of the kernel, so `lockOwner` cannot tell it). The use of `remote` is the link's,
// also when it fails.
Status lbClusterLinkPeerHeld(LbCluster* cluster, CallCtx* ctx, LbPeer* peer, RuxInterface* remote,
                             uint8_t isChild);

// lbClusterNotifyConnect for a caller that holds the cluster lock.
Status lbClusterNotifySink(LbCluster* cluster, CallCtx* ctx, LbPeer* peer);

// The host-name update (opcode 18) to peer, sent at once on ctx: LB_MSG_PEER_CONTACT_LOST at WARN
// when it fails.
Status lbSendHostNameUpdateNow(LbProcessor* processor, CallCtx* ctx, LbCluster* cluster,
                               LbPeer* peer);

// Whether the host-name update goes to peers: a name by which this host is known besides its own.
bool lbHostAliasInUse(const LbProcessor* processor);

}  // namespace hq
