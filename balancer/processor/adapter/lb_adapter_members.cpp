// The running members of a cluster and the connection to one of them. In a cluster of hatchers
// whose servers have no MultiBridge endpoint, the hatcher that owns an instance knows which of its
// launched servers run it: each owning hatcher is bound once per request and asked per instance.
#include <cstring>

#include "balancer/processor/adapter/lb_adapter.h"
#include "balancer/processor/peers/lb_join_texts.h"
#include "hq/cluster_admin.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

using clusteradmin::kHatcherInformation2;
using clusteradmin::kServerAdministration;

// The server ids the owner's ListLaunchedServers names for the member's server.
Status launchedIds(CallCtx* ctx, LbAdminLink* information, const LbMemberView& member,
                   std::vector<RuxUuid>* ids) {
  RuxString* filter = nullptr;
  Status status = lbNewText(ctx, member.serverName, &filter);
  if (status != HQ_OK) return status;
  // Starting as nulls lets the loop below free just the arrays that were filled, whether or not
  // the call succeeded.
  RuxArray* arrays[5] = {};
  const uint32_t types[5] = {RUX_ARRAY_STRING, RUX_ARRAY_STRING, RUX_ARRAY_UUID, RUX_ARRAY_STRING, RUX_ARRAY_UUID};
  ArgCell cells[6] = {ruxArgCell<RUX_ARG_STRING>(filter)};
  // Cell 0 is the filter, so array i sits in cell i + 1. The same types entry tells the link which
  // elements to expect and later freeArray what it frees, so the two uses must agree.
  for (int i = 0; i < 5; ++i) cells[i + 1] = lbArrayOut(&arrays[i], types[i]);
  status = information->call(ctx, LB_HATCHER_LIST_LAUNCHED_SERVERS, cells, 6);
  // Only the fifth array is read. When it comes back null, ids keeps what the caller passed in.
  if (status == HQ_OK && arrays[4])
    ids->assign(arrays[4]->uuids(), arrays[4]->uuids() + arrays[4]->count);
  for (int i = 0; i < 5; ++i)
    if (arrays[i]) ctx->ctxOps->freeArray(ctx, 1, 1, types[i], 0, arrays[i]);
  ctx->ctxOps->freeString(ctx, 1, filter);
  return status;
}

// Pairs the two arrays by position, a null array counting as empty. Unequal counts, say 3 names
// and 2 UUIDs, fail before anything is appended; a null name becomes an empty one, so its UUID is
// still kept.
Status uuidsOf(const RuxArray* names, const RuxArray* uuids, std::vector<LbRunningMember>* running) {
  const uint64_t count = names ? names->count : 0;
  if ((uuids ? uuids->count : 0) != count) return HQ_E_PEER_CALL_FAILED;
  for (uint64_t i = 0; i < count; ++i) {
    const RuxString* name = names->strings()[i];
    running->push_back({name ? std::u16string(name->text(), name->units()) : std::u16string(), uuids->uuids()[i]});
  }
  return HQ_OK;
}

}  // namespace

LbHatcherLinks::~LbHatcherLinks() {
  for (auto& [peer, link] : links_)
    if (link) link->close(ctx_);
}

// The returned link stays owned by the map and is closed by the destructor, so callers must not
// close it. The peer must be a valid index into view.peers; listRunning checks for a negative
// owner first.
LbAdminLink* LbHatcherLinks::of(const LbClusterView& view, int peer) {
  auto known = links_.find(peer);
  if (known != links_.end()) return known->second;
  const LbPeerView& target = view.peers[size_t(peer)];
  LbLinkHold bound(ctx_);
  LbAdminLink* information = nullptr;
  Status status = lbAdapterConnectAsCaller(cluster_, ctx_, target.local, target.uri, bound.out());
  if (status == HQ_OK) status = bound.get()->query(ctx_, kHatcherInformation2, &information);
  if (status != HQ_OK) HQ_LOG_MSG(cluster_->processor->runtimeLogger, LOG_WARN, LB_MSG_ADAPTER_INSTANCE);
  // A failure is stored too, as null. Later members of the same owner then get null at once
  // instead of waiting for another bind that may run into the time-out.
  links_[peer] = information;
  return information;
}

Status LbAdapter::listRunning(CallCtx* ctx, LbHatcherLinks* hatchers, std::vector<LbRunningMember>* running) {
  running->clear();
  LbClusterView view;
  lbAdapterViewCluster(cluster, &view);
  const bool byOwner = view.peerObject == LB_PEER_OBJECT_HATCHER && !view.multiBridge && !view.pooled;
  for (size_t i = 0; i < view.members.size(); ++i) {
    const LbMemberView& member = view.members[i];
    if (byOwner) {
      // Steps over the process rows that follow the member, since the owner's answer stands for
      // them. At i = 2 with processCount 3, i becomes 5 and the loop goes on at row 6.
      i += member.processCount;
      LbAdminLink* information = member.owner >= 0 ? hatchers->of(view, member.owner) : nullptr;
      std::vector<RuxUuid> ids;
      // An owner that cannot be reached or asked leaves out this member only; the listing goes on
      // and still returns HQ_OK.
      if (!information || launchedIds(ctx, information, member, &ids) != HQ_OK) continue;
      for (const RuxUuid& id : ids) running->push_back({member.name, id});
    } else if (member.process) {
      running->push_back({member.name, member.uuid});
    } else if (member.processCount == 0 && member.state == LB_INST_RUNNING) {
      // A member with process rows is not listed itself, because those rows are added one by one
      // above.
      running->push_back({member.name, member.uuid});
    }
  }
  return HQ_OK;
}

Status LbAdapter::runningMembers(CallCtx* ctx, LbHatcherLinks* hatchers, std::vector<LbRunningMember>* running) {
  // With a parentAdmin the answer comes from that link, asked by clusterId, and hatchers stays
  // unused.
  if (!parentAdmin) return listRunning(ctx, hatchers, running);
  running->clear();
  RuxString* id = nullptr;
  Status status = lbNewText(ctx, clusterId, &id);
  if (status != HQ_OK) return status;
  RuxArray* names = nullptr;
  RuxArray* uuids = nullptr;
  ArgCell cells[3] = {ruxArgCell<RUX_ARG_STRING>(id), lbArrayOut(&names, RUX_ARRAY_STRING),
                      lbArrayOut(&uuids, RUX_ARRAY_UUID)};
  status = parentAdmin->call(ctx, LB_HATCHER_GET_RUNNING_INSTANCES, cells, 3);
  if (status == HQ_OK) status = uuidsOf(names, uuids, running);
  if (names) ctx->ctxOps->freeArray(ctx, 1, 1, RUX_ARRAY_STRING, 0, names);
  if (uuids) ctx->ctxOps->freeArray(ctx, 1, 1, RUX_ARRAY_UUID, 0, uuids);
  ctx->ctxOps->freeString(ctx, 1, id);
  return status;
}

Status LbAdapter::getRunningInstances(CallCtx* ctx, RuxArray** running, RuxArray** uuids) {
  *running = nullptr;
  *uuids = nullptr;
  std::vector<LbRunningMember> members;
  LbHatcherLinks hatchers(cluster, ctx);
  Status status = runningMembers(ctx, &hatchers, &members);
  RuxArray* names = nullptr;
  RuxArray* ids = nullptr;
  if (status == HQ_OK) status = ctx->ctxOps->newArray(ctx, 1, RUX_ARRAY_STRING, 0, members.size(), &names);
  if (status == HQ_OK) status = ctx->ctxOps->newArray(ctx, 1, RUX_ARRAY_UUID, 0, members.size(), &ids);
  // The status test also keeps the loop from touching names or ids when either allocation failed.
  // The caller's outputs are set only once both arrays are complete.
  for (size_t i = 0; status == HQ_OK && i < members.size(); ++i) {
    status = lbNewText(ctx, members[i].name, &names->strings()[i]);
    ids->uuids()[i] = members[i].uuid;
  }
  if (status != HQ_OK) {
    if (names) ctx->ctxOps->freeArray(ctx, 1, 1, RUX_ARRAY_STRING, 0, names);
    if (ids) ctx->ctxOps->freeArray(ctx, 1, 1, RUX_ARRAY_UUID, 0, ids);
    return lbAdapterFail(ctx, status);
  }
  *running = names;
  *uuids = ids;
  return HQ_OK;
}

Status LbAdapter::connectMember(CallCtx* ctx, const LbClusterView& view, const LbMemberView& member,
                                LbAdminLink** out) {
  *out = nullptr;
  const bool ownUri = view.peerObject == LB_PEER_OBJECT_HATCHER && view.multiBridge;
  // Without a URI of its own the member is reached only through its owner, so no owner means no
  // route. Past this check, owner is null only when ownUri is set, and then it is not read.
  if (!ownUri && member.owner < 0) return LB_E_NO_INTERFACE;
  const LbPeerView* owner = member.owner >= 0 ? &view.peers[size_t(member.owner)] : nullptr;
  LbLinkHold bound(ctx);
  Status status = ownUri ? lbAdapterConnectAsCaller(cluster, ctx, false, member.uri, bound.out())
                         : lbAdapterConnectAsCaller(cluster, ctx, owner->local, owner->uri, bound.out());
  if (status != HQ_OK) return status;
  if (view.peerObject == LB_PEER_OBJECT_SERVER || ownUri) return bound.get()->query(ctx, kServerAdministration, out);
  LbLinkHold information(ctx);
  status = bound.get()->query(ctx, kHatcherInformation2, information.out());
  RuxInterface* spawned = nullptr;
  ArgCell cells[2] = {ruxArgCell<RUX_ARG_UUID>(member.uuid), ruxArgCell<RUX_ARG_INTERFACE_OUT>(&spawned)};
  if (status == HQ_OK) status = information.get()->call(ctx, LB_HATCHER_GET_SPAWNED_SERVER, cells, 2);
  if (status != HQ_OK) return status;
  // The link that made the call has to adopt the result: a link to the in-process hatcher
  // remembers which component it handed out, and only through that can the next query succeed. A
  // plain lbAdapterLinkFor would give a link that refuses every query.
  LbLinkHold server(ctx, information.get()->adopt(spawned));
  if (!server.get()) return HQ_E_RUX_NO_INTERFACE;
  return server.get()->query(ctx, kServerAdministration, out);
}

}  // namespace hq
