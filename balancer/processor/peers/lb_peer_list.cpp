// The peer list of a cluster as outside administration code sees it: the local peer, the parent,
// then the children in array order. Nodes hold copies of their texts, so a list stays readable
// after the peers it names are gone.
#include "balancer/model/records/lb_construction.h"
#include "balancer/model/records/lb_record_reads.h"
#include "balancer/processor/peers/lb_join_lock.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/lifecycle/lb_state.h"
#include "hatcher/config/logical_server_def.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// The name of the definition behind the peer: its server's (peer object "Server"), else its
// hatcher's.
const LbText* recordName(const LbCluster* cluster, const LbPeer* peer) {
  // With no record behind the peer the name is null, and lbPeerNodeCreate then leaves serverName
  // empty instead of failing.
  if (!peer->hostOrServer) return nullptr;
  // hostOrServer holds either kind of record, and peerObject alone tells which, so it is tested
  // before the pointer is read as a server or a host.
  if (cluster->peerObject == LB_PEER_OBJECT_SERVER) {
    const LbServerDefCopy* definition = peer->server()->definition;
    return definition ? &definition->name : nullptr;
  }
  return &peer->host()->name;
}

// A null source counts as success and leaves *out as it was, so a peer without some text still
// gets its node.
Status copyText(MemPool* pool, const char16_t* text, uint64_t length, LbText* out) {
  if (!text) return HQ_OK;
  return lbPoolTextCopy(pool, text, length, out);
}

// Frees this node only, not the ones after it. It also runs on a node whose copies stopped
// halfway.
void freeNode(LbPeerNode* node) {
  MemPool* pool = node->processor->pool;
  for (LbText* text : {&node->serverName, &node->hostName, &node->peerId, &node->uri})
    lbPoolTextFree(pool, text);
  lbPoolDelete(pool, node);
}

// *tail is the address of the pointer to fill next: at first the caller's list head, after one
// node that node's next. A failed creation moves nothing, so the list built so far stays whole.
Status appendNode(LbCluster* cluster, LbPeer* peer, LbPeerNode*** tail) {
  LbPeerNode* node = nullptr;
  Status status = lbPeerNodeCreate(cluster, peer, &node);
  if (status != HQ_OK) return status;
  **tail = node;
  *tail = &node->next;
  return HQ_OK;
}

}  // namespace

Status lbPeerNodeCreate(LbCluster* cluster, LbPeer* peer, LbPeerNode** out) {
  *out = nullptr;
  LbProcessor* processor = cluster->processor;
  auto* node = lbPoolNew<LbPeerNode>(processor->pool);
  if (!node) return HQ_E_NOMEM;
  // Set before the first copy, because freeNode takes the pool from here when a copy fails.
  node->processor = processor;
  node->remote = peer->remote;
  node->isLocal = peer->isLocal;
  // Without a parent peer the local peer is marked as the parent; with one, only that peer is. In
  // a star of A (parent), B and C, the list made on B marks A, and the list made on A marks A
  // itself.
  node->isParent = cluster->parentPeer == peer || (!cluster->parentPeer && peer->isLocal) ? 1 : 0;
  const LbText* name = recordName(cluster, peer);
  Status status = name ? copyText(processor->pool, name->text, name->length, &node->serverName) : HQ_OK;
  if (status == HQ_OK && peer->machine)
    status = copyText(processor->pool, peer->machine->name.text, peer->machine->name.length, &node->hostName);
  if (status == HQ_OK && peer->name)
    status = copyText(processor->pool, peer->name->text(), peer->name->units(), &node->peerId);
  if (status == HQ_OK) status = copyText(processor->pool, peer->uri.text, peer->uri.length, &node->uri);
  // Whatever copy failed, the caller gets HQ_E_NOMEM and a null *out.
  if (status != HQ_OK) {
    freeNode(node);
    return HQ_E_NOMEM;
  }
  *out = node;
  return HQ_OK;
}

void lbPeerNodeDestroy(LbPeerNode* node) {
  // One node after the other: a long list does not recurse.
  while (node) {
    // Read before freeNode, which deletes the node that holds the link.
    LbPeerNode* next = node->next;
    freeNode(node);
    node = next;
  }
}

Status lbClusterGetPeerList(LbCluster* cluster, CallCtx*, LbPeerNode** first) {
  *first = nullptr;
  LbProcessor* processor = cluster->processor;
  Status status = lbProcessorCheckState(processor, LB_STATE_RUNNING);
  if (status != HQ_OK) {
    HQ_LOG_MSG(processor->runtimeLogger, LOG_DEBUG, status);
    return status;
  }
  // Held until the return, since lbPeerNodeCreate needs the cluster lock and the parent and
  // children must not change during the walk.
  LbClusterLockHold hold(cluster, false);
  LbPeerNode* list = nullptr;
  LbPeerNode** tail = &list;
  if (cluster->localPeer) {
    HQ_LOG_TEXT(processor->runtimeLogger, LOG_TRACE, "lbClusterGetPeerList: generating node for local peer");
    status = appendNode(cluster, cluster->localPeer, &tail);
  }
  if (status == HQ_OK && cluster->parentPeer) {
    LbPeer* parent = cluster->parentPeer;
    HQ_LOG_TEXT(processor->runtimeLogger, LOG_TRACE, "lbClusterGetPeerList: generating node for parent peer %.*s",
                lbTextUnits(parent->name), lbTextOf(parent->name));
    status = appendNode(cluster, parent, &tail);
  }
  for (int32_t i = 0; status == HQ_OK && i < cluster->children.count; ++i) {
    LbPeer* child = cluster->children[i];
    HQ_LOG_TEXT(processor->runtimeLogger, LOG_TRACE, "lbClusterGetPeerList: generating node for child peer %.*s",
                lbTextUnits(child->name), lbTextOf(child->name));
    status = appendNode(cluster, child, &tail);
  }
  // The list is handed over whole or not at all. A cluster with no peers gives HQ_OK with a null
  // *first, so null alone is no sign of failure.
  if (status != HQ_OK) {
    lbPeerNodeDestroy(list);
    return HQ_E_NOMEM;
  }
  *first = list;
  return HQ_OK;
}

}  // namespace hq
