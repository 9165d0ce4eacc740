// The adapter's copy of a cluster: taken under the cluster lock held shared (a refresh adds and
// removes instances under it held exclusively), process instances read through held map entries.
#include <string>

#include "balancer/model/records/lb_record_reads.h"
#include "balancer/processor/adapter/lb_adapter.h"
#include "balancer/processor/peers/lb_join_lock.h"
#include "balancer/processor/peers/lb_peer_update.h"
#include "hq/host_map.h"

namespace hq {
namespace {

// Fills an LbClusterView from the live cluster, so that callers can work on the result after the
// lock is gone. Peers must go first: addPeer appends to peers_ and to the view's peers together,
// and ownerOf later turns a peer pointer into the index both share. Members follow, each instance
// directly before its own process instances. Both steps run inside the lock hold of
// lbAdapterViewCluster.
class ViewBuilder {
 public:
  ViewBuilder(LbCluster* cluster, LbClusterView* view) : cluster_(cluster), view_(view) {}

  void peers() {
    for (LbPeer* peer : cluster_->peers) addPeer(peer, peer->isLocal != 0);
    for (LbPeer* peer : cluster_->gridPeers) addPeer(peer, true);
  }

  void members() {
    for (LbListNode* node = cluster_->instances; node; node = node->next) {
      auto* instance = static_cast<LbConnInst*>(node->value);
      if (!instance) continue;
      // An index and not a reference, because the pushes below can move the vector's storage.
      const size_t at = view_->members.size();
      view_->members.push_back(member(instance, false));
      if (!instance->processInstances) continue;
      // The next entry is fetched while the current one is still held, since it is found from the
      // current one. An entry without a value adds no member but is let go all the same.
      for (MapNode* entry = instance->processInstances->hqMapNext(HQ_MAP_HOLD, nullptr); entry;) {
        if (auto* process = static_cast<LbConnInst*>(entry->value)) view_->members.push_back(member(process, true));
        MapNode* next = instance->processInstances->hqMapNext(HQ_MAP_HOLD, entry);
        instance->processInstances->hqMapUnhold(entry);
        entry = next;
      }
      // With the instance at index 2 and three processes behind it, the size is 6 and the count 6
      // - 2 - 1 = 3.
      view_->members[at].processCount = uint32_t(view_->members.size() - at - 1);
    }
  }

 private:
  void addPeer(const LbPeer* peer, bool local) {
    LbPeerView out;
    out.name = lbTerminatedText(peer->name);
    out.peerId = lbTerminatedText(peer->peerId);
    out.uri = lbTerminatedText(peer->uri);
    out.local = local;
    peers_.push_back(peer);
    view_->peers.push_back(std::move(out));
  }

  // The owning peer: the instance's, or the local peer when that one runs the grid.
  int ownerOf(const LbConnInst* instance) const {
    const LbPeer* peer = instance->peer;
    // Without a local peer the grid peer itself is looked up, which works because peers() also
    // lists gridPeers.
    if (peer && peer->grid && cluster_->localPeer) peer = cluster_->localPeer;
    for (size_t i = 0; i < peers_.size(); ++i)
      if (peers_[i] == peer) return int(i);
    // An instance with no peer, or with one that is not listed, has no owner; users must test for
    // -1 before indexing.
    return -1;
  }

  LbMemberView member(const LbConnInst* instance, bool process) const {
    LbMemberView out;
    out.name = lbTerminatedText(instance->id);
    for (int i = 0; i < 16; ++i) out.uuid.bytes[i] = instance->uuid[i];
    out.state = instance->state;
    out.process = process;
    out.owner = ownerOf(instance);
    out.uri = lbTerminatedText(instance->uri);
    // A process instance without an endpoint of its own takes its parent's, one level up and no
    // further.
    const LbEndpoint* endpoint = instance->endpoint ? instance->endpoint
                                 : instance->parent ? instance->parent->endpoint
                                                    : nullptr;
    if (endpoint) {
      out.port = endpoint->port;
      if (endpoint->server && endpoint->server->definition)
        out.serverName = lbTerminatedText(endpoint->server->definition->name);
    }
    if (instance->peer && instance->peer->machine) out.host = lbTerminatedText(instance->peer->machine->name);
    return out;
  }

  LbCluster* cluster_;
  LbClusterView* view_;
  std::vector<const LbPeer*> peers_;
};

}  // namespace

Status lbAdapterViewCluster(LbCluster* cluster, LbClusterView* view) {
  *view = LbClusterView{};
  LbClusterLockHold hold(cluster, false);
  view->peerObject = cluster->peerObject;
  view->multiBridge = cluster->multiBridge != 0;
  view->pooled = lbPeerUpdatePooled(cluster);
  ViewBuilder builder(cluster, view);
  builder.peers();
  builder.members();
  return HQ_OK;
}

}  // namespace hq
