// Finding peers and clusters by name: the clusters a calling hatcher is a peer of (its old form
// of AddLoadBalancer names no cluster), a cluster by its id, and one peer of a cluster; and this
// hatcher's first instance of a cluster, which the messages about this hatcher as a whole are
// written on.
#include "balancer/model/records/lb_construction.h"
#include "balancer/processor/peers/lb_peer_protocol.h"

namespace hq {
namespace {

// The peer's record (its hatcher definition, or its server in a "Server" cluster) carries the
// name, by the record's name or id, or the peer is known by it.
bool namesPeer(const LbCluster* cluster, const LbPeer* peer, const char16_t* name, uint32_t length) {
  if (lbTextEqualNoCase(peer->name, name, length) || lbTextEqualNoCase(peer->publishedName, name, length)) return true;
  if (!peer->hostOrServer) return false;
  if (cluster->peerObject == LB_PEER_OBJECT_SERVER) {
    const LbServer* server = peer->server();
    const LbServerDefCopy* definition = server->definition;
    return lbTextEqualNoCase(server->id, name, length) ||
           (definition && lbTextEqualNoCase(definition->name.text, definition->name.length, name, length));
  }
  const LbHost* host = peer->host();
  return lbTextEqualNoCase(host->id, name, length) ||
         lbTextEqualNoCase(host->name.text, host->name.length, name, length);
}

}  // namespace

Status lbProcessorFindPeerClusters(LbProcessor* processor, const char16_t* name, uint32_t length,
                                   LbCluster*** out, uint32_t* count) {
  *out = nullptr;
  *count = 0;
  LbCluster** found = nullptr;
  uint32_t matches = 0;
  for (LbCluster* cluster : processor->clusters) {
    if (!cluster) continue;
    bool match = false;
    for (LbPeer* peer : cluster->peers)
      if ((match = namesPeer(cluster, peer, name, length))) break;
    if (!match) continue;
    auto** grown = static_cast<LbCluster**>(
        processor->pool->hqPoolRealloc(found, sizeof(LbCluster*) * (matches + 1), 0));
    if (!grown) {
      if (found) processor->pool->hqPoolFree(found);
      return HQ_E_NOMEM;
    }
    found = grown;
    found[matches++] = cluster;
  }
  *out = found;
  *count = matches;
  return HQ_OK;
}

LbCluster* lbProcessorFindCluster(LbProcessor* processor, const RuxString* id) {
  for (LbCluster* cluster : processor->clusters)
    if (lbTextEqualNoCase(cluster->id, id)) return cluster;
  return nullptr;
}

LbPeer* lbClusterFindPeer(LbCluster* cluster, const char16_t* name, uint32_t length) {
  if (!name) return nullptr;
  for (LbPeer* peer : cluster->peers)
    if (lbTextEqualNoCase(peer->name, name, length) || lbTextEqualNoCase(peer->publishedName, name, length))
      return peer;
  return nullptr;
}

LbConnInst* lbClusterFirstLocalInstance(const LbCluster* cluster) {
  for (LbListNode* node = cluster->instances; node; node = node->next) {
    auto* instance = static_cast<LbConnInst*>(node->value);
    if (instance->peer && instance->peer->isLocal) return instance;
  }
  return nullptr;
}

}  // namespace hq
