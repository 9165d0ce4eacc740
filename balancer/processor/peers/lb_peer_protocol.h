// The peer protocol of the processor: how the hatchers of one cluster form a star (one parent,
// its children), keep each other's counts, hand the parent role on and find one parent again
// after a loss. Lock order: the refresh lock, the cluster lock (re-entrant through `lockOwner`),
// the peer lock, instance locks (parent first), machine locks. No cluster lock is held across a
// wait without bound; every remote call has a time-out.
#pragma once

#include <cstdint>

#include "balancer/model/records/lb_records.h"
#include "hq/call_ctx.h"
#include "hq/status.h"

namespace hq {

// Units of LbCluster::parentCallState.
inline constexpr int64_t LB_CALL_STATE_INBOUND = 0x1;         // an AddLoadBalancer is handled
inline constexpr int64_t LB_CALL_STATE_RESET = 0x10;          // a parent reset runs
inline constexpr int64_t LB_CALL_STATE_OUTBOUND = 0x1000000;  // this peer asks its parent
// Added to a peer's availability when a negotiation with it failed unexpectedly.
inline constexpr int64_t LB_PEER_UNAVAILABLE = 0x1000;
// How long an inbound negotiation waits for a running reset ("PeerReset"), and a start or an
// added cluster for its joins ("ConnReady").
inline constexpr uint64_t LB_RESET_WAIT_MS = 60000;
inline constexpr uint64_t LB_JOIN_WAIT_MS = 60000;
// How long a hatcher that works answers another at most: a bind, or a word about one client. One
// that takes longer is hung and let go, or passed over in a search for a parent; a call that was
// given less (the client's time was running out) says nothing about the peer.
inline constexpr uint32_t LB_PEER_ANSWER_MS = 5000;
// How much later than a child a parent may read a forwarded client's time-out: the call's way
// there. A child waits this long for the parent's refusal beyond the client's time.
inline constexpr uint32_t LB_PARENT_ANSWER_GRACE_MS = 2000;

// One element of a peer list. The texts are copies of the node's own (from the processor's
// pool), so a list outlives a teardown of the peers it names.
struct LbPeerNode {
  uint32_t tag = LB_RECORD_TAG;
  LbPeerNode* next = nullptr;
  RuxInterface* remote = nullptr;  // not a use of its own: valid while the peer holds it
  LbText serverName;  // the server definition's name (peer object "Server"), else the hatcher's
  LbText hostName;
  LbText peerId;      // the peer's name, "<record id>_@<host>"
  LbText uri;
  uint8_t isLocal = 0;
  uint8_t isParent = 0;
  LbProcessor* processor = nullptr;
};

// The object told when the local peer connects to or disconnects from a remote one.
class LbPeerEventSink {
 public:
  virtual Status connect(CallCtx* ctx, const LbPeerNode* node) = 0;
  virtual Status disconnect(CallCtx* ctx, const LbPeerNode* node) = 0;

 protected:
  ~LbPeerEventSink() = default;
};

// --- Applying peer messages (lb_peer_update*.cpp) ---
Status lbProcessorServerChanged(LbProcessor* processor, CallCtx* ctx, const RuxString* xml);
Status lbProcessorHtcStartServer(LbProcessor* processor, CallCtx* ctx, const RuxString* serverId,
                                 uint8_t* started);
Status lbConnInstDropProcess(LbConnInst* parent, LbConnInst* process);

// --- Negotiation (lb_negotiat*.cpp, lb_peer_caller.cpp) ---
// AddLoadBalancer in both forms (clusterId null: the old one). A redirect raises ProcessShutdown
// with the peer's published name (or empty) as its data and answers -1.
Status lbProcessorAddLoadBalancer(LbProcessor* processor, CallCtx* ctx, const RuxString* clusterId,
                                  RuxInterface* remote);
// Links peer as a child (isChild 1, kept in case-sensitive name order, never twice) or as the
// parent, taking `remote`'s use and upgrading it to the newest version the peer offers.
Status lbClusterLinkPeer(LbCluster* cluster, CallCtx* ctx, LbPeer* peer, RuxInterface* remote,
                         uint8_t isChild);
Status lbClusterSetParent(LbCluster* cluster, CallCtx* ctx, LbPeer* peer, RuxInterface* remote);
Status lbClusterNegotiate(LbProcessor* processor, LbCluster* cluster);
void lbClusterResolveConflict(LbCluster* cluster);
// Whether the caller of ctx may act as a peer of cluster (the cluster's UserID); everyone when the
// processor does not check peers' identities.
uint8_t lbCheckPeerCaller(LbProcessor* processor, LbCluster* cluster, CallCtx* ctx);
// The same check of the caller's identity, made whatever the processor's setting.
uint8_t lbCheckPeerIdentity(LbCluster* cluster, CallCtx* ctx);
// Whether the caller of ctx administers this hatcher (the access file's `admin`). Such a caller is
// no peer: it may read what peers read (GetResponseTime), never act for a cluster.
uint8_t lbCallerAdministers(CallCtx* ctx);
Status lbClusterNotifyConnect(LbCluster* cluster, CallCtx* ctx, LbPeer* peer);
Status lbSendHostNameUpdate(LbProcessor* processor, CallCtx* ctx, LbCluster* cluster,
                            uint8_t immediate, LbPeer* peer);

// --- Reset and health (lb_reset*.cpp, lb_health*.cpp, lb_refresh*.cpp) ---
// The cluster's reset: on a child it asks the parent (opcode 20); on the parent it hands the role
// to the named peer (null: the first child in peer order).
Status lbClusterReset(LbCluster* cluster, CallCtx* ctx, const RuxString* newParent);
// The health check of a parent that does not hold every peer as a child; *waitMs is lowered to
// when it wants to run again. Binds to other peers with no cluster lock held.
Status lbClusterCheckHealth(LbProcessor* processor, LbCluster* cluster, uint64_t* waitMs);
Status lbClusterSendNewParent(LbProcessor* processor, CallCtx* ctx, LbCluster* cluster,
                              LbPeer* newParent, const RuxString* prepared);
// The run-time refresh of a cluster from the metadata server: adds what is new, removes nothing,
// and tells every child (opcode 21) when something was added.
Status lbClusterRefresh(LbProcessor* processor, CallCtx* ctx, LbCluster* cluster);

// --- Peers (lb_peer_list.cpp, lb_peer_connect*.cpp, lb_peer_disconnect.cpp, lb_join*.cpp) ---
Status lbClusterGetPeerList(LbCluster* cluster, CallCtx* ctx, LbPeerNode** first);
// The node of one peer of cluster (its texts copied), for a list or for the peer event sink;
// HQ_E_NOMEM. The caller holds the cluster lock.
Status lbPeerNodeCreate(LbCluster* cluster, LbPeer* peer, LbPeerNode** out);
// Destroys the node and every node after it.
void lbPeerNodeDestroy(LbPeerNode* node);
Status lbPeerConnect(LbPeer* peer, LbCluster* cluster);
Status lbPeerDisconnect(LbPeer* peer, LbPeer* next);
// LB_E_PEER_BUSY: nothing more to do for the cluster.
Status lbClusterJoinPeer(LbCluster* cluster, CallCtx* ctx, LbPeer* peer, uint8_t initial);
// The cluster gives up its parent and joins the named peer, or else the first peer in name order
// that answers, passing over `lost`: the parent just let go for not answering (or gone), which
// would only hold the search for a bind's bound.
Status lbClusterDropParent(LbProcessor* processor, CallCtx* ctx, LbCluster* cluster, LbPeer* peer,
                           const LbPeer* lost = nullptr);
// The two walks of the processor's clusters below run under the refresh lock (lb_refresh_hold.h).
// The clusters with a peer whose hatcher or server record is named `name` (caseless); *out is a
// pool array the caller frees.
Status lbProcessorFindPeerClusters(LbProcessor* processor, const char16_t* name, uint32_t length,
                                   LbCluster*** out, uint32_t* count);
// The cluster whose id is `id` (caseless), or null (for a null id too).
LbCluster* lbProcessorFindCluster(LbProcessor* processor, const RuxString* id);
// The peer of cluster whose name or published name is `name` (caseless), first in peer order.
LbPeer* lbClusterFindPeer(LbCluster* cluster, const char16_t* name, uint32_t length);
// The first instance of the cluster that this hatcher runs, or null.
LbConnInst* lbClusterFirstLocalInstance(const LbCluster* cluster);
// Tells the cluster's parent, or else each child, that this peer leaves (a NEWPARENT message
// naming no parent) and forgets them. Run by begin-stop and by the teardown of a linked cluster.
Status lbClusterLeave(LbCluster* cluster, CallCtx* ctx);

}  // namespace hq
