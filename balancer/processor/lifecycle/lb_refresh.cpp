// lbClusterRefresh: the cluster's logical server is read again from the metadata server's object
// service and what is new is added (servers, their machines, hatcher definitions, peers and
// connection instances); nothing is removed. When something was added, the algorithm is told
// and every child gets one opcode 21 message. The caller holds the cluster lock exclusively with
// its task recorded as the owner.
#include <string>
#include <vector>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/algsupport/peers/lb_peer_messages.h"
#include "balancer/algsupport/remote_calls/lb_remote_calls.h"
#include "balancer/model/loading/lb_loading.h"
#include "balancer/model/records/lb_machines.h"
#include "balancer/model/records/lb_peers.h"
#include "balancer/model/records/lb_record_reads.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/peers/lb_reset_names.h"
#include "hq/rux.h"
#include "hq/rux_metadata.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

// Names and ids are compared without regard to case, with explicit lengths, so neither side needs
// a terminator.
bool sameName(const char16_t* a, uint64_t aLength, const char16_t* b, uint64_t bLength) {
  return hqStrEqualNoCase16(a, aLength, b, bLength) != 0;
}

// One pass over one cluster, made on the stack and run once. The walk goes from the logical server
// to its components, and from each component to a new server or to new machines of a known one.
// Each addition sets added_, which alone decides whether the algorithm and the children are told.
class Refresh {
 public:
  Refresh(LbProcessor* processor, CallCtx* ctx, LbCluster* cluster, RuxMetadataObjects* objects)
      : p_(processor), ctx_(ctx), k_(cluster), objects_(objects), name_(lbLogClusterName(cluster)) {}

  // Once begin has succeeded, end is called whatever the walk returned; a failed begin returns
  // without it. The children are told only after a walk without failure: an error part-way keeps
  // what was already added but sends no message.
  Status run() {
    if (Status status = objects_->begin(ctx_)) {
      HQ_LOG_MSG(p_->runtimeLogger, LOG_ERROR, status);
      return LB_E_REFRESH_FAILED;
    }
    HQ_LOG_TEXT(p_->runtimeLogger, LOG_DEBUG, "Looking in metadata for updates to cluster %.*s",
                name_.length, name_.text);
    Status status = components();
    if (status == HQ_OK && added_) status = tellChildren();
    objects_->end(ctx_);
    return status;
  }

 private:
  // Returns a copy, so the value goes back to the object service at once. A failed read, a missing
  // attribute and an empty text all come back as an empty string, which callers cannot tell apart.
  std::u16string attribute(RuxMetadataItem* item, const char16_t* name, uint32_t length) {
    RuxMetadataValue* value = nullptr;
    std::u16string text;
    if (objects_->attribute(ctx_, item, name, length, &value) == HQ_OK && value) {
      if (value->text) text.assign(value->text, value->length);
      objects_->releaseValue(ctx_, value);
    }
    return text;
  }

  // The list object names under `association` (null when none); logged and LB_E_REFRESH_LOOKUP
  // when it cannot be read.
  Status list(RuxMetadataItem* object, const char16_t* association, uint32_t length,
              RuxMetadataItem** first) {
    *first = nullptr;
    Status status = objects_->association(ctx_, object, association, length, first);
    if (status == HQ_OK) return HQ_OK;
    HQ_LOG_MSG(p_->runtimeLogger, LOG_ERROR, status);
    return LB_E_REFRESH_LOOKUP;
  }

  // The first component that fails ends the walk, and its status is returned after both the list
  // and the logical server have been released.
  Status components() {
    RuxMetadataItem* logical = nullptr;
    const RuxString* id = k_->id;
    Status status = objects_->getObject(ctx_, LB_META_TYPE_LOGICAL_SERVER, 13, lbTextOf(id),
                                        id ? id->units() : 0, &logical);
    // A successful call may still deliver no object; that counts as not found, so the code below
    // can rely on logical.
    if (status == HQ_OK && !logical) status = HQ_E_METADATA_NOT_FOUND;
    if (status != HQ_OK) {
      HQ_LOG_MSG(p_->runtimeLogger, LOG_ERROR, status);
      return LB_E_REFRESH_LOOKUP;
    }
    RuxMetadataItem* first = nullptr;
    status = list(logical, u"UsingComponents", 15, &first);
    for (RuxMetadataItem* item = first; item && status == HQ_OK; item = item->next)
      status = component(item);
    // The release takes the head of the list and has to follow the loop, which reaches the other
    // items through next.
    if (first) objects_->releaseObject(ctx_, first);
    objects_->releaseObject(ctx_, logical);
    return status;
  }

  // A server without an id never matches. Null means the cluster does not hold the component yet.
  LbServer* serverOf(const std::u16string& id) const {
    for (LbServer* server : k_->servers)
      if (server->id && sameName(server->id->text(), server->id->units(), id.data(), id.size()))
        return server;
    return nullptr;
  }

  // A known server is only checked for new machines. An unknown one is loaded whole, and a peer is
  // then made for each of its machines, so newMachines is not needed for it.
  Status component(RuxMetadataItem* item) {
    std::u16string id = attribute(item, u"Id", 2);
    if (LbServer* server = serverOf(id)) return newMachines(item, server);
    LbServer* server = nullptr;
    Status status = lbMetaQueryServerComponent(p_, ctx_, k_, id.data(), id.size(), &server);
    // Success without a server is treated as a failure too, since the lines below read the
    // server's definition.
    if (status != HQ_OK || !server) return failed(status != HQ_OK ? status : LB_E_REFRESH_FAILED);
    added_ = true;
    const LbText& named = server->definition->name;
    HQ_LOG_TEXT(p_->runtimeLogger, LOG_DEBUG, "Added new server definition %.*s", int(named.length),
                named.text ? named.text : u"");
    // The cluster's peer object decides what a peer stands for: the server itself on each of its
    // machines, or each host of the server on each of that host's machines. A server with two
    // hosts of three machines each asks for six peers in the second case.
    if (k_->peerObject == LB_PEER_OBJECT_SERVER) {
      for (LbMachine* machine : server->machines)
        if ((status = peerOf(machine, server, server)) != HQ_OK) return status;
      return HQ_OK;
    }
    for (LbHost* host : server->hosts)
      for (LbMachine* machine : host->machines)
        if ((status = peerOf(machine, host, server)) != HQ_OK) return status;
    return HQ_OK;
  }

  // Logs the precise status and gives back the general one, by which lbClusterRefresh picks its
  // message. Lookup failures do not pass through here; list has a status of its own for them.
  Status failed(Status status) {
    HQ_LOG_MSG(p_->runtimeLogger, LOG_ERROR, status);
    return LB_E_REFRESH_FAILED;
  }

  // The peer of hostOrServer on the machine, made when new, and the server's instances on it (the
  // machine or the server is new, so the peer has none of them yet, also when it exists already).
  Status peerOf(LbMachine* machine, void* hostOrServer, LbServer* server) {
    LbPeer* peer = nullptr;
    Status status = lbPeerCreate(p_, k_, machine, hostOrServer, 0, &peer);
    if (status != HQ_OK) return failed(status);
    // Success with a null peer is read as a peer that exists already, so it is searched for by the
    // pair of host or server and machine. If none is found there is nothing to attach instances
    // to, and the refresh goes on.
    if (!peer) {
      for (LbPeer* known : k_->peers)
        if (known->hostOrServer == hostOrServer && known->machine == machine) peer = known;
      if (!peer) return HQ_OK;
    }
    status = lbServerCreateConnInsts(p_, peer, server);
    return status == HQ_OK ? HQ_OK : failed(status);
  }

  // The names of the machines of a server component's machine group.
  Status machineNames(RuxMetadataItem* component, std::vector<std::u16string>* names) {
    // Only software trees of type MachineGroup count; the others are passed over. Names are
    // gathered from all such trees, so the result may hold duplicates and, where a name could not
    // be read, empty strings; newMachines skips both.
    RuxMetadataItem* trees = nullptr;
    Status status = list(component, u"SoftwareTrees", 13, &trees);
    for (RuxMetadataItem* tree = trees; tree && status == HQ_OK; tree = tree->next) {
      std::u16string kind = attribute(tree, u"TreeType", 8);
      if (!sameName(kind.data(), kind.size(), u"MachineGroup", 12)) continue;
      RuxMetadataItem* members = nullptr;
      status = list(tree, u"Members", 7, &members);
      for (RuxMetadataItem* member = members; member; member = member->next)
        names->push_back(attribute(member, u"Name", 4));
      if (members) objects_->releaseObject(ctx_, members);
    }
    if (trees) objects_->releaseObject(ctx_, trees);
    return status;
  }

  bool knownMachine(const LbServer* server, const std::u16string& name) const {
    for (LbMachine* machine : server->machines)
      if (sameName(machine->name.text, machine->name.length, name.data(), name.size())) return true;
    return false;
  }

  // Adds the machines the metadata names and the server lacks. Each machine is appended before the
  // next name is tested, so a group listing HOSTA and hosta adds one machine: the second name is
  // found by knownMachine.
  Status newMachines(RuxMetadataItem* component, LbServer* server) {
    std::vector<std::u16string> names;
    if (Status status = machineNames(component, &names)) return status;
    for (const std::u16string& name : names) {
      if (name.empty() || knownMachine(server, name)) continue;
      LbMachine* machine = nullptr;
      Status status = lbMachineLookup(p_, k_->algorithm, p_->statusSink, name.data(), name.size(), &machine);
      if (status != HQ_OK) return failed(status);
      if ((status = server->machines.append(p_->pool, machine)) != HQ_OK) return failed(status);
      added_ = true;
      const LbText& named = server->definition->name;
      HQ_LOG_TEXT(p_->runtimeLogger, LOG_DEBUG, "Added new host %.*s to server %.*s", int(name.size()),
                  name.c_str(), int(named.length), named.text ? named.text : u"");
      // As in component, the peer is keyed by the server or by a hatcher. The hatcher has to be
      // found first, because the metadata names only the machine.
      if (k_->peerObject == LB_PEER_OBJECT_SERVER) {
        status = peerOf(machine, server, server);
      } else {
        LbHost* host = nullptr;
        status = hatcherOf(component, server, machine, &host);
        if (status == HQ_OK) status = peerOf(machine, host, server);
      }
      if (status != HQ_OK) return status;
    }
    return HQ_OK;
  }

  // Searches the processor's hosts, not only the cluster's, so a hatcher definition held already
  // is used again instead of being loaded a second time.
  LbHost* knownHost(const std::u16string& id) const {
    for (LbHost* host : p_->hosts)
      if (host->id && sameName(host->id->text(), host->id->units(), id.data(), id.size())) return host;
    return nullptr;
  }

  // The hatcher definition, among those the component uses, that serves the machine; a
  // definition the processor does not hold yet is loaded.
  Status hatcherOf(RuxMetadataItem* component, LbServer* server, LbMachine* machine, LbHost** out) {
    *out = nullptr;
    RuxMetadataItem* hatchers = nullptr;
    Status status = list(component, u"UsingComponents", 15, &hatchers);
    // The walk ends at the first hatcher that serves the machine, or at a failure. Hatchers listed
    // after the match are neither looked up nor loaded.
    for (RuxMetadataItem* item = hatchers; item && status == HQ_OK && !*out; item = item->next) {
      std::u16string id = attribute(item, u"Id", 2);
      LbHost* host = knownHost(id);
      if (!host) {
        status = lbMetaLoadServerComponent(p_, ctx_, server, id.data(), id.size(), &host);
        if (status != HQ_OK) status = failed(status);
        // After a failed load the loop condition ends the walk; a load that succeeds without a
        // host just moves on to the next item.
        if (!host) continue;
        HQ_LOG_TEXT(p_->runtimeLogger, LOG_DEBUG, "Added new hatcher definition %.*s",
                    int(host->name.length), host->name.text ? host->name.text : u"");
      }
      for (LbMachine* served : host->machines)
        if (served == machine) *out = host;
    }
    if (hatchers) objects_->releaseObject(ctx_, hatchers);
    // Without a hatcher there is no owner for the peer, so a machine that none of the used
    // hatchers serves fails the refresh.
    if (status == HQ_OK && !*out) status = LB_E_REFRESH_FAILED;
    return status;
  }

  // Runs once per refresh, however many servers and machines were added. The message is built
  // first, and without it neither the algorithm nor a child is told.
  Status tellChildren() {
    // A cluster without instances gives a null instance to both the message and the algorithm.
    LbConnInst* first = k_->instances ? static_cast<LbConnInst*>(k_->instances->value) : nullptr;
    RuxString* message = nullptr;
    Status status = lbalgBuildPeerMessage(p_, ctx_, first, LB_OP_REFRESH, nullptr, &message);
    if (status != HQ_OK) {
      HQ_LOG_MSG(p_->runtimeLogger, LOG_ERROR, status);
      return status;
    }
    if (LbAlgorithm* algorithm = k_->algorithm) {
      // A refusal is only logged. The capacity is recounted and the children are called all the
      // same, since the new records are already in the cluster.
      if (algorithm->notify(k_, first, LB_OP_REFRESH, message) != HQ_OK)
        HQ_LOG_MSG_ERROR(p_->runtimeLogger, LOG_WARN, LB_MSG_PEER_UPDATE_REFUSED);
      algorithm->recountCapacity(k_);
    }
    LbRemoteArgs args;
    args.text = message;
    // The calls run over a copy of the list, so a change to the cluster's children during a call
    // cannot upset the loop.
    std::vector<LbPeer*> children(k_->children.begin(), k_->children.end());
    // The result is not looked at: a child that cannot be reached does not keep the others from
    // being called, nor does it fail the refresh.
    for (LbPeer* child : children) lbalgRemoteCall(child, ctx_, LB_CALL_SERVER_CHANGED, args, nullptr);
    // The message is shared by all the calls and may be freed only after the last one.
    if (message) ctx_->ctxOps->freeString(ctx_, 1, message);
    return HQ_OK;
  }

  LbProcessor* p_;
  CallCtx* ctx_;
  LbCluster* k_;
  RuxMetadataObjects* objects_;
  LbLogName name_;
  // Set for a new server or a new machine. A hatcher definition loaded along the way does not set
  // it by itself.
  bool added_ = false;
};

}  // namespace

// Turns the outcome into what the caller sees. A general failure is logged with the kind of peer
// and returned as it is; a failed lookup is logged under its own message and returned as
// HQ_E_INVALID_ARG; other statuses, such as a message that could not be built, pass through.
Status lbClusterRefresh(LbProcessor* processor, CallCtx* ctx, LbCluster* cluster) {
  // The object service belongs to the session, so a call without a session, or a session without
  // the service, is a failed refresh.
  RuxMetadataObjects* objects = ctx->session ? ctx->session->metadataObjects() : nullptr;
  Status status = objects ? Refresh(processor, ctx, cluster, objects).run() : LB_E_REFRESH_FAILED;
  if (!objects) HQ_LOG_MSG(processor->runtimeLogger, LOG_ERROR, HQ_E_NOT_SUPPORTED);
  LbLogName name = lbLogClusterName(cluster);
  // The log name carries a length, while the messages below take terminated text, hence the copy.
  std::u16string named(name.text, size_t(name.length));
  if (status == LB_E_REFRESH_FAILED) {
    const char16_t* kind = cluster->peerObject == LB_PEER_OBJECT_SERVER ? u"Server" : u"Server Hatcher";
    HQ_LOG_MSG_ERROR(processor->runtimeLogger, LOG_ERROR, LB_MSG_REFRESH_91B, named.c_str(), kind);
    HQ_LOG_MSG(processor->runtimeLogger, LOG_ERROR, LB_MSG_REFRESH_91B, named.c_str(), kind);
    return status;
  }
  if (status == LB_E_REFRESH_LOOKUP) {
    HQ_LOG_MSG_ERROR(processor->runtimeLogger, LOG_ERROR, LB_MSG_REFRESH_91D, named.c_str());
    HQ_LOG_MSG(processor->runtimeLogger, LOG_ERROR, LB_MSG_REFRESH_91D, named.c_str());
    return HQ_E_INVALID_ARG;
  }
  return status;
}

}  // namespace hq
