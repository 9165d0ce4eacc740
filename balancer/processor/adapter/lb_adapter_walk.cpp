// A visit of every running member: the list comes from the parent's view, each member is reached
// as the caller and handed to the visitor. A member that cannot be reached is skipped and said,
// unless the visit stops on the first failure. Each hatcher a visit reaches is bound once.
#include <string>

#include "balancer/algsupport/remote_calls/lb_admin_interface.h"
#include "balancer/processor/adapter/lb_adapter.h"
#include "balancer/processor/peers/lb_join_texts.h"
#include "hq/cluster_admin.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

using clusteradmin::kServerAdministration;

// Takes the running members one by one, obtains a link to each and passes it to the visitor.
// Walk::run gets the list from the adapter, takes one view of the cluster and picks a route:
// fromModel finds the member in the view and connects to it, fromOwner asks the hatcher of the
// peer named in its key. Both report through a status and a skip flag, and run decides whether the
// visit goes on. Names are matched with a to z folded; other characters must be equal.
bool sameCaseless(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = char16_t(x - u'a' + u'A');
    if (y >= u'a' && y <= u'z') y = char16_t(y - u'a' + u'A');
    if (x != y) return false;
  }
  return true;
}

// The peer part of an instance key "endpoint_!peer[_#process]".
std::u16string_view peerPart(std::u16string_view key) {
  // "EP1_!HT2_@h2_#7" gives "HT2_@h2". Without "_#" the rest runs to the end, and without "_!" the
  // result is empty. The result points into the key, so the key must outlive it.
  const size_t bang = key.find(u"_!");
  if (bang == std::u16string_view::npos) return {};
  std::u16string_view rest = key.substr(bang + 2);
  return rest.substr(0, rest.find(u"_#"));
}

class Walk {
 public:
  Walk(LbAdapter* adapter, CallCtx* ctx, uint32_t flags, LbMemberVisitor* visitor)
      : adapter_(adapter), ctx_(ctx), flags_(flags), visitor_(visitor),
        logger_(adapter->processor->runtimeLogger), hatchers_(adapter->cluster, ctx) {}

  Status run() {
    std::vector<LbRunningMember> running;
    Status status = adapter_->runningMembers(ctx_, &hatchers_, &running);
    // An empty list ends the visit as a success, before a view is taken.
    if (status != HQ_OK || running.empty()) return status;
    lbAdapterViewCluster(adapter_->cluster, &view_);
    for (const LbRunningMember& member : running) {
      LbLinkHold link(ctx_);
      bool skip = false;
      // Members that are servers themselves are reached by the model's data, and the flag forces
      // that route for other clusters too; otherwise the owning hatcher hands the member out.
      status = view_.peerObject == LB_PEER_OBJECT_SERVER || (flags_ & LB_VISIT_LOCAL_LOOKUP)
                   ? fromModel(member, link.out(), &skip)
                   : fromOwner(member, link.out(), &skip);
      if (status != HQ_OK && stops()) return status;
      // Leaving here bypasses the first-only test below, so a member that was skipped or not
      // reached does not use up the one visit. If the first of three fails to connect, the second
      // is visited and the third is not.
      if (status != HQ_OK || skip) continue;
      status = visitor_->visit(ctx_, member.uuid, link.get());
      if (status != HQ_OK) {
        if (stops()) return status;
        HQ_LOG_MSG(logger_, LOG_WARN, status);
      }
      // Reached after a failed visit as well: the visitor was called, and that counts as the one.
      if (flags_ & LB_VISIT_FIRST_ONLY) {
        HQ_LOG_TEXT(logger_, LOG_DEBUG, "Skipping instances based on flags");
        break;
      }
    }
    // Failures that did not stop the visit are only in the log; the caller gets success.
    return HQ_OK;
  }

 private:
  bool stops() const { return (flags_ & LB_VISIT_STOP_ON_ERROR) != 0; }

  // The member as the local model knows it, by the cluster's member-connection rule.
  Status fromModel(const LbRunningMember& running, LbAdminLink** out, bool* skip) {
    const LbMemberView* member = nullptr;
    // The loop does not break, so of several equal names the last one counts. The pointer stays
    // valid because view_ is not changed during the walk.
    for (const LbMemberView& candidate : view_.members)
      if (sameCaseless(candidate.name, running.name)) member = &candidate;
    if (!member) {
      HQ_LOG_MSG(logger_, LOG_WARN, LB_MSG_CLUSTER_NOT_FOUND, running.name.c_str());
      *skip = true;
      return HQ_OK;
    }
    // A member with owner -1 is not taken for local and is still visited.
    if ((flags_ & LB_VISIT_SKIP_LOCAL) && member->owner >= 0 && view_.peers[size_t(member->owner)].local) {
      *skip = true;
      return HQ_OK;
    }
    Status status = adapter_->connectMember(ctx_, view_, *member, out);
    // When the visit stops on errors this is not logged, as the status itself travels up to
    // forEachInstance.
    if (status != HQ_OK && !stops())
      HQ_LOG_MSG(logger_, LOG_WARN, LB_MSG_INSTANCE_CONNECT, adapter_->clusterName.c_str(), member->host.c_str(),
                 member->port, lbStatusText(status).c_str());
    return status;
  }

  // The member through the hatcher its key names: GetSpawnedServer, then its ServerAdministration.
  Status fromOwner(const LbRunningMember& running, LbAdminLink** out, bool* skip) {
    const std::u16string peer(peerPart(running.name));
    int found = -1;
    // The key may carry the peer's name or its id, so either matches; the first peer found ends
    // the search.
    for (size_t i = 0; found < 0 && i < view_.peers.size(); ++i)
      if (sameCaseless(view_.peers[i].name, peer) || sameCaseless(view_.peers[i].peerId, peer)) found = int(i);
    if (found < 0) {
      HQ_LOG_MSG(logger_, LOG_WARN, LB_MSG_CLUSTER_NOT_FOUND, peer.c_str());
      *skip = true;
      return HQ_OK;
    }
    LbAdminLink* information = hatchers_.of(view_, found);
    if (!information) return LB_E_NO_INTERFACE;
    RuxInterface* spawned = nullptr;
    ArgCell cells[2] = {ruxArgCell<RUX_ARG_UUID>(running.uuid), ruxArgCell<RUX_ARG_INTERFACE_OUT>(&spawned)};
    Status status = information->call(ctx_, LB_HATCHER_GET_SPAWNED_SERVER, cells, 2);
    if (status != HQ_OK) {
      lbAdapterFail(ctx_, status);
      HQ_LOG_MSG(logger_, LOG_WARN, status);
      HQ_LOG_MSG(logger_, LOG_WARN, LB_MSG_ADAPTER_921, running.name.c_str());
      return status;
    }
    // The spawned server is only a step on the way: it is held here while its ServerAdministration
    // is asked for, and only that second link goes out to run.
    LbLinkHold server(ctx_, information->adopt(spawned));
    status = server.get() ? server.get()->query(ctx_, kServerAdministration, out) : HQ_E_NOMEM;
    if (status != HQ_OK) {
      HQ_LOG_MSG(logger_, LOG_WARN, status);
      // The hatcher's name stands in the place of a host, and no port is known on this route,
      // hence 0.
      HQ_LOG_MSG(logger_, LOG_WARN, LB_MSG_INSTANCE_CONNECT, adapter_->clusterName.c_str(),
                 view_.peers[size_t(found)].name.c_str(), 0u, lbStatusText(status).c_str());
    }
    return status;
  }

  LbAdapter* adapter_;
  CallCtx* ctx_;
  uint32_t flags_;
  LbMemberVisitor* visitor_;
  Logger* logger_;
  // Filled once by run before the loop; the owner and peer indexes used by both routes refer to
  // this copy.
  LbClusterView view_;
  LbHatcherLinks hatchers_;
};

}  // namespace

Status LbAdapter::forEachInstance(CallCtx* ctx, uint32_t flags, LbMemberVisitor* visitor) {
  Walk walk(this, ctx, flags, visitor);
  Status status = walk.run();
  return status == HQ_OK ? HQ_OK : lbAdapterFail(ctx, status);
}

}  // namespace hq
