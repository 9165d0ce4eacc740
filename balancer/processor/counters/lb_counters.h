// What a cluster shows to administrators (its two "Information" and eight "Counters" items, and
// the held-back items of its peers' servers) and the clearing of a connection instance's counts.
#pragma once

#include <cstdint>

#include "balancer/model/records/lb_records.h"
#include "hq/call_ctx.h"
#include "hq/host_map.h"
#include "hq/status.h"

namespace hq {

// Publishes "PossibleConcurrentClientConnections", "PossibleConcurrentServers", "ActivePeers",
// "CurrentRunningServers", "CurrentWaitingClients", "TotalWaitingTime", "TotalSuccessfulClients",
// "TotalTimedOutClients", "CurrentPendingClients" and "CurrentConnectedClients" in that order;
// the first failure ends it and is returned.
Status lbClusterPublishCounters(LbCluster* cluster, CallCtx* ctx);

// Withdraws those ten items (failures ignored) and frees their names. Returns 0.
Status lbClusterWithdrawCounters(LbCluster* cluster, CallCtx* ctx);

// Publishes the held-back items of the peer's servers (its own server in a "Server" cluster, else
// the servers of its hatcher definition) that are not published yet.
Status lbPeerPublishItems(CallCtx* ctx, LbPeer* peer);

// Withdraws the published held-back items of the peer's servers; a withdrawal the runtime answers
// with HQ_E_PEER_502 counts as done, another failure ends the walk. Returns 0.
Status lbPeerWithdrawItems(CallCtx* ctx, LbPeer* peer);

// Clears an instance's counts (a CLEAR): the core is told the process is gone when tellHatcher is
// set, the algorithm LB_OP_CLEAR. The caller holds the instance lock.
void lbConnInstClear(LbProcessor* processor, LbCluster* cluster, LbConnInst* instance,
                     uint8_t tellHatcher);

// A CLEAR on a peer's behalf: the counts only, newState in place of LB_INST_IDLE; nobody is told.
void lbConnInstClearFromPeer(LbConnInst* instance, uint32_t newState);

// How long a client sent to an instance counts as pending there when it does not arrive: every
// instance kind, so that a client that never follows its redirect gives its slot back.
inline constexpr uint64_t LB_PENDING_LIFE_MS = 30000;

// Appends the deadline of one more pending client (now + LB_PENDING_LIFE_MS) to the instance's
// stamps. The caller holds the instance lock exclusively.
Status lbConnInstAddPendingStamp(LbConnInst* instance, uint64_t now);

// Removes the earliest pending-client deadline (the first of equal ones); one or none left frees
// the array.
Status lbConnInstDropOldestPending(LbConnInst* instance);

// Destroys the endpoint's connection instances and frees their array; the call context binder's
// failure is returned with nothing destroyed.
Status lbEndpointFreeConnInsts(LbEndpoint* endpoint);

// Entry-destroy routine of "ConnUUIDMap" and "RemoteProperites" for values whose first field is
// their pool (LbDeferredItem): frees the value to it.
void lbMapValueFree(void* context, MapNode* node);

// The operation a CLEAR tells the algorithm (the opcode of the peer message of the same name).
inline constexpr uint32_t LB_OP_CLEAR = 5;

}  // namespace hq
