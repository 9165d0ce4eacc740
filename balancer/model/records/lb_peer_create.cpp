// Making a peer of a cluster.
#include "balancer/model/records/lb_construction.h"
#include "balancer/model/records/lb_peers.h"
#include "hq/host_lock.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"
#include "runtime/unicode/case_map.h"

namespace hq {

namespace {

bool sameMachineName(const LbMachine* a, const LbMachine* b) {
  return lbTextEqualNoCase(a->name.text, a->name.length, b->name.text, b->name.length);
}

// Where the peer goes among peers sorted by name without regard to case: after every peer whose
// name is not greater, so peers with equal names keep their creation order.
int32_t sortedPlace(const LbArray<LbPeer>& peers, const RuxString* name) {
  int32_t at = peers.count;
  while (at > 0) {
    const RuxString* other = peers[at - 1]->name;
    if (hqStrCollate16(other->text(), other->units(), name->text(), name->units()) <= 1) break;
    --at;
  }
  return at;
}

}  // namespace

Status lbPeerCreate(LbProcessor* processor, LbCluster* cluster, LbMachine* machine,
                    void* hostOrServer, uint8_t grid, LbPeer** out) {
  *out = nullptr;
  LbArray<LbPeer>& peers = grid ? cluster->gridPeers : cluster->peers;
  for (LbPeer* peer : peers)
    if (peer->hostOrServer == hostOrServer && sameMachineName(peer->machine, machine)) return HQ_OK;

  LbPeer* peer = lbPoolNew<LbPeer>(processor->pool);
  if (!peer) return HQ_E_NOMEM;
  peer->processor = processor;
  peer->cluster = cluster;
  peer->machine = machine;
  peer->hostOrServer = hostOrServer;
  peer->grid = grid;
  peer->availability.init(0);
  peer->unreachable.init(0);
  bool serverPeer = cluster->peerObject == LB_PEER_OBJECT_SERVER;
  if (machine->local && (serverPeer ? peer->server()->defined : peer->host()->local)) peer->isLocal = 1;

  Status status = lbFormatHostQualifiedName(processor, peer);
  if (status == HQ_OK) status = lbBuildPeerId(processor, peer);
  bool inserted = false;
  if (status == HQ_OK) {
    status = peers.insertAt(processor->pool, sortedPlace(peers, peer->name), peer);
    inserted = status == HQ_OK;
  }
  if (status == HQ_OK) {
    peer->connState.init(LB_PEER_NOT_CONNECTED);
    peer->remoteVersion = 1;
    peer->lock = hqKernel->hqLockCreate(nullptr, processor->statusSink, nullptr);
    if (!peer->lock) status = HQ_E_NOMEM;
  }
  if (status != HQ_OK) {
    if (inserted) peers.remove(peer);
    lbPeerDestroy(peer);
    return status;
  }

  if (peer->isLocal) cluster->localPeer = peer;
  if (serverPeer) {
    peer->server()->peer = peer;
  } else if (!grid) {
    // Only this cluster's servers: the host is shared with other clusters, whose servers keep
    // their own peers.
    for (LbServer* server : peer->host()->servers)
      if (server->cluster == cluster && server->machines.holds(machine)) server->peer = peer;
  }
  *out = peer;
  HQ_LOG_TEXT(processor->initLogger, LOG_DEBUG, "Created new peer object for %.*s",
              static_cast<int>(peer->name->units()), peer->name->text());
  return HQ_OK;
}

}  // namespace hq
