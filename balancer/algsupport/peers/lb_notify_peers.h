// Telling the cluster's other hatchers about an instance, and the calls one hatcher makes on
// another's LoadBalance object. The local peer's LoadBalance is this processor: a call to it is
// made in-process on the processor's entry. A peer without a LoadBalance reference (not joined)
// answers LB_E_RETRY_LAUNCH.
#pragma once

#include <cstdint>

#include "balancer/model/lb_opcodes.h"
#include "balancer/model/records/lb_records.h"
#include "hq/call_ctx.h"
#include "hq/status.h"

namespace hq {

// Sends the message of opcode about instance (with its value, or a text already made) to the
// cluster's parent peer, queued as a SEND work item unless `now` is set. Without a parent peer
// nothing is sent and the answer is 0.
Status lbalgNotifyPeers(LbCluster* cluster, LbConnInst* instance, uint32_t opcode,
                        const PeerMsgValue* data, const RuxString* prepared, uint8_t now);

// A ping, bounded by timeoutMs (0: the transport's call time-out).
Status lbalgRemotePing(LbPeer* peer, CallCtx* ctx, const RuxString* hatcherId, uint32_t timeoutMs);

// LoadBalance calls on a peer, each bounded by the transport's call time-out.
Status lbalgRemoteGetListenPort(LbPeer* peer, CallCtx* ctx, const RuxString* instanceId,
                                uint32_t* port);
Status lbalgRemoteStartServer(LbPeer* peer, CallCtx* ctx, const RuxString* instanceId,
                              uint32_t port, uint8_t* active, uint8_t serverUuid[16]);
Status lbalgRemoteServerChanged(LbPeer* peer, CallCtx* ctx, const RuxString* message);

}  // namespace hq
