// HOSTNAMEUPDATE: a peer's machine is known by a new name. The sender's peer id carries the new
// name, its Data the old one. The parent passes the news on to its other children (and tells the
// renamed peer their names); whoever had not heard of it renames the peer's machine, the peer and
// its instances, and has the server runtime record the new name beside the old.
#include <string>
#include <string_view>
#include <vector>

#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/remote_calls/lb_remote_calls.h"
#include "balancer/model/records/lb_conn_insts.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/model/records/lb_peers.h"
#include "balancer/processor/placement/lb_lookup.h"
#include "balancer/processor/peers/lb_peer_update.h"
#include "balancer/processor/placement/lb_server_instances.h"
#include "balancer/processor/timers/lb_work_items.h"
#include "hq/host_lock.h"
#include "hq/hqruxpeb.h"
#include "hq/mem_pool.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

constexpr std::u16string_view kHostMark = u"_@";

std::u16string_view view(const RuxString* text) {
  return text ? std::u16string_view(text->text(), text->units()) : std::u16string_view();
}

struct Relations {
  LbPeer* parent = nullptr;
  std::vector<LbPeer*> children;  // peers stay while the cluster lives: kept past the lock
};

Relations relations(LbCluster* cluster) {
  Relations found;
  LbSharedClusterLock lock(cluster);
  if (lock.status() != HQ_OK) return found;
  found.parent = cluster->parentPeer;
  found.children.assign(cluster->children.begin(), cluster->children.end());
  return found;
}

LbPeer* findByName(LbCluster* cluster, std::u16string_view name) {
  for (LbPeer* peer : cluster->peers) {
    if (peer->name && lbTextEqualNoCase(peer->name->text(), peer->name->units(), name.data(), name.size()))
      return peer;
  }
  return nullptr;
}

// The renamed peer hears the host name of another child, as that child would have told it.
Status tellRenamed(LbPeerUpdate* update, CallCtx* ctx, LbPeer* renamed, LbPeer* child) {
  LbProcessor* processor = update->processor;
  const std::u16string_view published = view(child->publishedName);
  const size_t mark = published.find(kHostMark);
  if (mark == std::u16string_view::npos) {
    HQ_LOG_MSG_ERROR(processor->runtimeLogger, LOG_ERROR, HQ_E_INVALID_ARG);
    return HQ_E_INVALID_ARG;
  }
  auto* first = child->instances ? static_cast<LbConnInst*>(child->instances->value) : nullptr;
  if (!first) return HQ_OK;
  const std::u16string_view host = published.substr(mark + kHostMark.size());
  PeerMsgValue value;
  value.kind = LB_VALUE_TEXT;
  value.text = host.data();
  value.textLength = uint32_t(host.size());
  RuxString* text = nullptr;
  if (Status status = lbalgBuildPeerMessage(processor, ctx, first, LB_OP_HOSTNAMEUPDATE, &value, &text)) {
    HQ_LOG_MSG_ERROR(processor->runtimeLogger, LOG_ERROR, status);
    return status;
  }
  LbWorkItem item;
  item.kind = LB_WORK_SEND;
  item.peer = renamed;
  item.message = text;
  Status status = lbQueueWork(processor, processor->statusSink, update->cluster, item);
  if (status == HQ_OK) return HQ_OK;
  if (status == HQ_E_NOMEM) HQ_LOG_MSG_ERROR(processor->runtimeLogger, LOG_ERROR, HQ_E_NOMEM);
  lbRuxStringFree(ctx, &text);
  return status;
}

Status passOn(LbPeerUpdate* update, LbPeer* renamed, const std::vector<LbPeer*>& children) {
  RuxFactoryCell cell{update->processor->sessionFactory, update->processor->pool};
  BoundCallCtx bound(&cell);
  if (bound.status() != HQ_OK) return bound.status();
  for (LbPeer* child : children) {
    if (child == renamed) continue;
    LbRemoteArgs args;
    args.text = update->xml;
    // A child that cannot be reached hears of the name when it joins again.
    lbalgRemoteCall(child, bound.get(), LB_CALL_SERVER_CHANGED, args, nullptr);
    if (Status status = tellRenamed(update, bound.get(), renamed, child)) return status;
  }
  return HQ_OK;
}

// The machine takes the new name; the old one stays among its aliases, so readers that met it
// keep a valid text and lookups by it still find the machine.
Status renameMachine(LbProcessor* processor, LbPeer* peer, std::u16string_view host) {
  LbMachine* machine = peer->machine;
  MemPool* pool = processor->pool;
  LbText name;
  if (lbPoolTextCopy(pool, host.data(), host.size(), &name)) return HQ_E_NOMEM;
  if (machine->lock) machine->lock->hqLockAcquire(1, 1);
  const std::u16string_view peerName = view(peer->name);
  HQ_LOG_TEXT(processor->runtimeLogger, LOG_DEBUG,
              "HostNameUpdate processing updating peer %.*s with hostname %.*s", int(peerName.size()),
              peerName.data(), int(host.size()), host.data());
  auto* aliases = static_cast<LbText*>(
      pool->hqPoolRealloc(machine->aliases, sizeof(LbText) * (machine->aliasCount + 1), 0));
  if (aliases) {
    aliases[machine->aliasCount++] = machine->name;
    machine->aliases = aliases;
    machine->name = name;
  }
  if (machine->lock) machine->lock->hqLockRelease();
  if (aliases) return HQ_OK;
  lbPoolTextFree(pool, &name);
  return HQ_E_NOMEM;
}

// The peer's names and its instances' ids follow its machine's; the cluster lock keeps lookups
// from reading a name while it is made again.
Status renamePeer(LbPeerUpdate* update, LbPeer* peer, std::u16string_view host) {
  LbProcessor* processor = update->processor;
  LbCluster* cluster = update->cluster;
  if (Status status = cluster->lock->hqLockAcquire(1, 1)) return status;
  cluster->lockOwner.store(hqKernel->hqTaskCurrent());
  Status status = renameMachine(processor, peer, host);
  if (status == HQ_OK) status = lbFormatHostQualifiedName(processor, peer);
  if (status == HQ_OK) status = lbBuildPeerId(processor, peer);
  for (LbListNode* node = peer->instances; node && status == HQ_OK; node = node->next) {
    auto* instance = static_cast<LbConnInst*>(node->value);
    status = lbalgConnInstLock(instance, 1, 1, 1);
    if (status != HQ_OK) break;
    status = lbConnInstFormatId(processor, peer, instance);
    lbalgConnInstUnlock(instance, 1);
  }
  cluster->lockOwner.store(nullptr);
  cluster->lock->hqLockRelease();
  return status;
}

Status tellServerRuntime(LbProcessor* processor, std::u16string_view host, std::u16string_view oldHost) {
  auto* runtime = static_cast<ServerRuntime*>(hqKernel->hqExtLoad(u"hqruxpeb", 8, processor->statusSink));
  if (!runtime) return HQ_E_NOMEM;
  Status status =
      runtime->renameHost(host.data(), uint32_t(host.size()), oldHost.data(), uint32_t(oldHost.size()));
  runtime->release();
  return status;
}

}  // namespace

Status lbPeerUpdateHostName(LbPeerUpdate* update) {
  LbProcessor* processor = update->processor;
  LbCluster* cluster = update->cluster;
  const PeerMessage* message = update->message;
  Logger* logger = processor->runtimeLogger;
  update->instance = nullptr;
  LbConnInst* instance = lbProcessorFindConnInst(processor, cluster, message->connId);
  const Relations star = relations(cluster);
  if (star.parent && instance) {
    HQ_LOG_TEXT(logger, LOG_DEBUG,
                "Exiting HostNameUpdate processing because we are running on a child and have the update "
                "previously. ");
    update->instance = instance;
    return HQ_OK;
  }

  const std::u16string_view sender = view(message->peerId);
  std::u16string oldPeerId(sender);
  std::u16string host;
  std::u16string oldHost;
  if (!instance) {
    LbText old;
    if (Status status = lbPeerUpdateDataText(update, u"OldHost", 7, &old)) return status;
    oldHost.assign(old.text, old.length);
    lbPoolTextFree(processor->pool, &old);
    const size_t mark = sender.find(kHostMark);
    if (mark == std::u16string_view::npos) return HQ_E_INVALID_ARG;
    host = sender.substr(mark + kHostMark.size());
    oldPeerId.assign(sender.substr(0, mark)).append(kHostMark).append(oldHost);
  }
  HQ_LOG_TEXT(logger, LOG_DEBUG, "Attempting to lookup %.*s for HostNameUpdate processing.",
              int(oldPeerId.size()), oldPeerId.c_str());
  LbPeer* renamed = findByName(cluster, oldPeerId);
  if (!renamed) return HQ_E_INVALID_ARG;

  if (!star.parent) {
    if (star.children.size() >= 2) {
      if (Status status = passOn(update, renamed, star.children)) return status;
    }
    if (instance) {
      HQ_LOG_TEXT(logger, LOG_DEBUG,
                  "Exiting HostNameUpdate processing because we are running on the parent and have the "
                  "update previously.");
      update->instance = instance;
      return HQ_OK;
    }
  }

  if (Status status = renamePeer(update, renamed, host)) return status;
  if (Status status = tellServerRuntime(processor, host, oldHost)) return status;
  instance = lbProcessorFindConnInst(processor, cluster, message->connId);
  if (!instance) {
    const std::u16string id(view(message->connId));
    HQ_LOG_MSG_ERROR(logger, LOG_ERROR, LB_MSG_CLUSTER_NOT_FOUND, id.c_str());
    return HQ_E_INVALID_ARG;
  }
  update->instance = instance;
  return HQ_OK;
}

}  // namespace hq
