// The administration adapter of one cluster (LbClusterAdapter of balancer/model/lb_server.h):
// made per request by lbClusterCreateAdapter, which authorizes the caller and, on a child peer,
// binds the parent as the caller; its entries run a ClusterAdministration operation over the
// running members, or wrap one member in a ClusterServer or ClusterSession component.
//
// What the adapter needs of the model (members, peers, URIs, flags) is copied under the cluster
// lock held shared into an LbClusterView; no remote call is made under the lock, and nothing of
// the model is read after it was let go.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "balancer/model/records/lb_records.h"
#include "balancer/processor/adapter/lb_adapter_link.h"
#include "hq/rux.h"

namespace hq {

// Descriptor indexes of the Server Hatcher's methods the adapter calls.
inline constexpr uint16_t LB_HATCHER_LIST_LAUNCHED_SERVERS = 4;  // HatcherInformation
inline constexpr uint16_t LB_HATCHER_GET_SPAWNED_SERVER = 6;     // HatcherInformation
inline constexpr uint16_t LB_HATCHER_GET_CLUSTER_INSTANCE = 10;  // HatcherInformation version 2
inline constexpr uint16_t LB_HATCHER_GET_RUNNING_INSTANCES = 3;  // LoadBalanceAdministration

// One peer of the cluster as the adapter reaches it.
struct LbPeerView {
  std::u16string name;    // "HOSTID_@machine" or "SERVERID_@machine"
  std::u16string peerId;  // "DefName@machine:port", its other name
  std::u16string uri;
  bool local = false;     // this process (a grid peer stands for the local one)
};

// One member: a connection instance, or a process instance under one.
struct LbMemberView {
  std::u16string name;  // the instance key
  RuxUuid uuid{};
  uint32_t state = LB_INST_IDLE;
  bool process = false;
  uint32_t processCount = 0;  // of a connection instance: its process instances, listed after it
  int owner = -1;             // index in LbClusterView::peers, -1: none
  std::u16string uri;         // the instance's own URI (MultiBridge)
  std::u16string serverName;  // the server component's name
  std::u16string host;        // the owning peer's machine
  uint32_t port = 0;
};

struct LbClusterView {
  uint32_t peerObject = LB_PEER_OBJECT_HATCHER;
  bool multiBridge = false;
  bool pooled = false;
  std::vector<LbPeerView> peers;  // the cluster's peers, then its grid peers
  std::vector<LbMemberView> members;
};

// Copies what the adapter reads of the cluster, under its lock held shared.
Status lbAdapterViewCluster(LbCluster* cluster, LbClusterView* view);

// The caller as a login: the second name, then "@" and the first name unless that is empty.
std::u16string lbAdapterCallerText(std::u16string_view first, std::u16string_view second);
// The URI without its trusted-connection option: the options after "?" are comma-separated
// tokens, and every token that is "trustedzel" goes with the comma after it; a last one keeps the
// comma before it. A value that merely contains the word is another option and stays.
std::u16string lbAdapterStripTrusted(std::u16string_view uri);

// A link to the object the URI names, bound as the caller (credentials wiped after the bind); the
// local peer is this process, reached in process: its Server Hatcher, or in a "Server" cluster its
// own object. LB_E_NO_INTERFACE when the URI is missing or the bind fails.
Status lbAdapterConnectAsCaller(LbCluster* cluster, CallCtx* ctx, bool local, std::u16string_view uri,
                                LbAdminLink** out);

// The HatcherInformation (version 2) of the cluster's peers, each bound as the caller at most once
// for one request however many members it owns.
class LbHatcherLinks {
 public:
  LbHatcherLinks(LbCluster* cluster, CallCtx* ctx) : cluster_(cluster), ctx_(ctx) {}
  ~LbHatcherLinks();
  LbHatcherLinks(const LbHatcherLinks&) = delete;
  LbHatcherLinks& operator=(const LbHatcherLinks&) = delete;

  // Null when the peer cannot be reached (logged once).
  LbAdminLink* of(const LbClusterView& view, int peer);

 private:
  LbCluster* cluster_;
  CallCtx* ctx_;
  std::map<int, LbAdminLink*> links_;
};

// One running member of a list: its instance key and its UUID.
struct LbRunningMember {
  std::u16string name;
  RuxUuid uuid{};
};

// What a visit does with one member: `member` is its ServerAdministration.
class LbMemberVisitor {
 public:
  virtual Status visit(CallCtx* ctx, const RuxUuid& uuid, LbAdminLink* member) = 0;

 protected:
  ~LbMemberVisitor() = default;
};

class LbAdapter final : public LbClusterAdapter {
 public:
  void release() override;
  Status getRunningInstances(CallCtx* ctx, RuxArray** running, RuxArray** uuids) override;
  Status apply(CallCtx* ctx, uint32_t visitFlags, LbAdminKind kind, const LbAdminOutputs& outputs) override;
  Status getServer(CallCtx* ctx, const RuxUuid& member, RuxInterface** out) override;
  Status getSession(CallCtx* ctx, const RuxUuid& member, const RuxUuid& session, RuxInterface** out) override;
  Status registerComponent(CallCtx* ctx, CompRef* component) override;
  void unregisterComponent(CallCtx* ctx, CompRef* component) override;

  // The running members of the local model (the parent's view); the owning hatchers are asked
  // through `hatchers`, which the caller may go on using.
  Status listRunning(CallCtx* ctx, LbHatcherLinks* hatchers, std::vector<LbRunningMember>* running);
  // The running members as the parent sees them: the local model's, or on a child the parent's.
  Status runningMembers(CallCtx* ctx, LbHatcherLinks* hatchers, std::vector<LbRunningMember>* running);
  // Visits every running member with the flags LB_VISIT_*.
  Status forEachInstance(CallCtx* ctx, uint32_t flags, LbMemberVisitor* visitor);
  // The member's ServerAdministration by the member-connection rule of the cluster.
  Status connectMember(CallCtx* ctx, const LbClusterView& view, const LbMemberView& member,
                       LbAdminLink** out);

  LbProcessor* processor = nullptr;
  LbCluster* cluster = nullptr;
  LbAdminLink* parentAdmin = nullptr;          // the parent's LoadBalanceAdministration
  LbAdminLink* parentCluster = nullptr;        // the parent's ClusterAdministration
  LbAdminLink* remoteClusterObject = nullptr;  // the parent's cluster object (peer object Hatcher)
  std::u16string clusterId;
  std::u16string clusterName;
};

// Authorizes the caller and makes the adapter (lbClusterCreateAdapter).
Status lbAdapterCreate(LbCluster* cluster, CallCtx* ctx, LbClusterAdapter** out);

// Makes code the call's error when the context has a call-status service.
inline Status lbAdapterFail(CallCtx* ctx, Status code) {
  return ctx && ctx->callStatus ? ctx->callStatus->failCallStatus(ctx, code) : code;
}

}  // namespace hq
