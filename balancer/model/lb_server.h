// What the Server Hatcher core relies on of the load-balancing model: the entries of the member
// record of a server of a cluster (LbServerEntries) and of the cluster record of a load-balanced
// logical server (LbClusterEntries). The records (balancer/model/records/lb_records.h) implement
// them; the core only calls them, and its tests put doubles in their place.
#pragma once

#include <cstdint>

#include "balancer/model/records/lb_waiter.h"

#include "hq/call_ctx.h"
#include "hq/rux_data.h"
#include "hq/status.h"
#include "hq/status_sink.h"

namespace hq {

struct RuxInterface;
struct LogicalServerDef;
struct ServerDef;
struct TypedValue;

// Where a placed client goes: the server id and host name are copies (at most LB_ANSWER_UNITS
// units each), so the answer stays valid whatever happens to the model afterwards.
inline constexpr uint32_t LB_ANSWER_UNITS = 512;
struct LbRedirectAnswer {
  char16_t serverId[LB_ANSWER_UNITS] = {};
  uint32_t serverIdLength = 0;
  char16_t host[LB_ANSWER_UNITS] = {};
  uint32_t hostLength = 0;
  uint32_t port = 0;
};

// Every entry takes the status sink of the caller: the core calls them from listener threads,
// where no call context exists, as well as from Rux methods.
class LbServerEntries {
 public:
  // Where a client of this server's cluster should go. resource: the request's resource text (or
  // null). When the processor is not running: LB_ 0x823ff90f, 0x823ff911, 0x823ff912 or 0x823ff924.
  // wait null: a client that finds no server free waits on this thread until its time is up.
  // Given: such a client is parked with wait->waiter instead (LB_E_WAIT_FOR_CAPACITY), whose wake
  // comes once, when capacity frees or the deadline kept in wait->deadline comes, and the
  // client then asks again with the same wait.
  virtual Status lbServerRedirectClient(StatusSink* sink, const char16_t* resource,
                                        uint32_t resourceLength, LbClientWait* wait,
                                        LbRedirectAnswer* answer) = 0;
  virtual Status lbServerAddProcess(StatusSink* sink, const uint8_t key[16]) = 0;
  virtual Status lbServerClientDisconnect(StatusSink* sink, const uint8_t key[16]) = 0;
  virtual Status lbServerAddClient(StatusSink* sink, const char16_t* client, uint32_t clientLength,
                                   const uint8_t key[16]) = 0;
  virtual Status lbServerRemoveClient(StatusSink* sink, const char16_t* client,
                                      uint32_t clientLength, const uint8_t key[16]) = 0;
  // load: a TypedValue of kind HQ_TV_LONG holding the server's load number.
  virtual Status lbServerReportData(StatusSink* sink, const uint8_t key[16], const TypedValue* load) = 0;
  // Callers do not look at the results of the next two.
  virtual Status lbServerPendingStop(StatusSink* sink, const uint8_t key[16], ServerDef* def) = 0;
  virtual Status lbServerRegisterProcess(StatusSink* sink, const uint8_t key[16], uint16_t port,
                                         int32_t clients) = 0;
  // A launch for this server failed before any process (key null) or for the given one.
  virtual Status lbServerEndPendingLaunch(StatusSink* sink, const uint8_t* key, Status launchStatus) = 0;

 protected:
  ~LbServerEntries() = default;
};

// Visit flags of LbClusterAdapter::apply.
inline constexpr uint32_t LB_VISIT_SKIP_LOCAL = 0x01;      // skip members of the local peer
inline constexpr uint32_t LB_VISIT_LOCAL_LOOKUP = 0x02;    // look members up in the local model
inline constexpr uint32_t LB_VISIT_STOP_ON_ERROR = 0x04;   // the first failure ends the walk
inline constexpr uint32_t LB_VISIT_FIRST_ONLY = 0x10;      // end after the first member visited

// The cluster-wide operations of LbClusterAdapter::apply, each run on every running member.
enum LbAdminKind : uint32_t {
  LB_ADMIN_STOP = 1,             // ServerAdministration.StopServer
  LB_ADMIN_DEFERRED_STOP = 2,    // DeferredStopServer
  LB_ADMIN_PAUSE = 3,            // PauseServer
  LB_ADMIN_CONTINUE = 4,         // ContinueServer
  LB_ADMIN_RESET_COUNTERS = 5,   // ResetPerformanceCounters
  LB_ADMIN_LIST_CLIENTS = 6,     // out clients, servers, clientHosts, enterTimes
  LB_ADMIN_SERVER_STATES = 7,    // out servers, states
  LB_ADMIN_LIST_SESSIONS = 8,    // in filter; out sessionids, servers, owners, inactive
};

// The outputs of a kind, in the order the kind lists them (unused ones null), and the session
// filter of LB_ADMIN_LIST_SESSIONS.
struct LbAdminOutputs {
  const RuxString* filter = nullptr;
  RuxArray** arrays[4] = {};
};

// The administration adapter of one cluster, made per request by lbClusterCreateAdapter (which
// authorizes the caller) and released by its caller. On a child peer every entry goes to the
// parent's cluster object; every connection to a peer or member is made as the caller.
class LbClusterAdapter {
 public:
  virtual void release() = 0;
  // LoadBalanceAdministration.GetRunningInstances: the running members' instance names and UUIDs.
  virtual Status getRunningInstances(CallCtx* ctx, RuxArray** running, RuxArray** uuids) = 0;
  // A ClusterAdministration operation over every running member.
  virtual Status apply(CallCtx* ctx, uint32_t visitFlags, LbAdminKind kind, const LbAdminOutputs& outputs) = 0;
  // UseClusterServer: a new ClusterServer component wrapping the member, one reference for the caller.
  virtual Status getServer(CallCtx* ctx, const RuxUuid& member, RuxInterface** out) = 0;
  // UseClusterSession: a new ClusterSession component wrapping that session of the member.
  virtual Status getSession(CallCtx* ctx, const RuxUuid& member, const RuxUuid& session, RuxInterface** out) = 0;
  // Enters a component in the cluster's "ClusterAdminObjs", holding a use of it, until
  // unregisterComponent takes it out or the cluster's teardown ends it: the insert's status (a
  // component registered already is refused). A caller that registers must unregister: nothing
  // else takes an entry out while the cluster stands.
  virtual Status registerComponent(CallCtx* ctx, CompRef* component) = 0;
  // Takes the component out and drops the entry's use; a component not registered is no error.
  virtual void unregisterComponent(CallCtx* ctx, CompRef* component) = 0;

 protected:
  ~LbClusterAdapter() = default;
};

class LbClusterEntries {
 public:
  // The logical server's destroy entry calls this once.
  virtual void destroy() = 0;
  // Logs "Cluster update completed for %.*s"; a cluster left without a usable server fails.
  virtual Status lbClusterCompleteUpdate(CallCtx* ctx) = 0;
  // Posts the connection-available event with LB_E_WAIT_ENDED.
  virtual Status lbClusterPostAvailableEvent(CallCtx* ctx) = 0;
  // The cluster's candidate host names joined by a one-character separator, for the launched
  // server whose 36-unit key text is given; the caller frees the string with freeString.
  virtual Status lbClusterGetServerNames(CallCtx* ctx, const RuxString* keyText, RuxString** names) = 0;
  virtual Status lbClusterCreateAdapter(CallCtx* ctx, LbClusterAdapter** adapter,
                                        LogicalServerDef* logicalServer) = 0;

 protected:
  ~LbClusterEntries() = default;
};

}  // namespace hq
