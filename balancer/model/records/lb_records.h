// The records of the load-balancing model: one LbCluster per balanced logical server, with its
// servers, endpoints, peers and connection instances, and the hatcher definitions (LbHost) and
// machines (LbMachine) the processor shares between clusters.
//
// Every record comes zero-filled from the processor's pool (lbPoolNew). An algorithm module
// extends LbCluster, LbServer, LbEndpoint and LbConnInst by deriving from them and handing out
// its derived record from its allocator slots; the processor never looks past the base part.
// Derived parts hold plain values only: a record is freed to the pool after its own destroy
// routine, without a destructor of the derived part running.
//
// Lifetime across threads: no peer, instance or cluster is freed while a queued work item or a
// reader still holds it. Readers hold a cluster's records under the cluster lock (or the refresh
// lock), never past it; work items hold the records they name through the cluster's `holds`
// count, and a cluster's teardown waits for that count to reach 0 before it frees anything.
#pragma once

#include <atomic>
#include <cstdint>

#include "balancer/model/lb_retry_backoff.h"
#include "balancer/model/records/lb_pool_types.h"
#include "balancer/model/lb_server.h"
#include "balancer/model/records/lb_wait_list.h"
#include "balancer/processor/lb_processor.h"
#include "balancer/processor/placement/lb_instance_index.h"
#include "hq/hqitcp.h"
#include "hq/mem_pool.h"
#include "hq/rux_data.h"
#include "hq/rux_statistics.h"

namespace hq {

class HostEvent;
class HostLock;
class HostMap;
class HostTask;
class LbAlgorithm;
struct LbConnInst;
struct LbEndpoint;
class LbHost;
struct LbMachine;
struct LbPeer;
struct LbServerDefCopy;
class LbServer;
struct TypedOptionGroup;

// The first field of every tagged record: the bytes "nevo".
inline constexpr uint32_t LB_RECORD_TAG = 0x6f76656e;

// A counter or flag shared between threads, changed only by atomic add or compare-and-exchange;
// statistics items show the value word.
inline constexpr uint64_t LB_COUNTER_MARKER = 3157;
struct LbCounterCell {
  std::atomic<int64_t> value{0};
  uint64_t marker = 0;

  void init(int64_t start = 0) {
    value.store(start);
    marker = LB_COUNTER_MARKER;
  }
  void clear() {
    value.store(0);
    marker = 0;
  }
  int64_t add(int64_t delta) { return value.fetch_add(delta) + delta; }
  bool swap(int64_t expected, int64_t desired) {
    return value.compare_exchange_strong(expected, desired);
  }
  int64_t get() const { return value.load(); }
};

// One item of the Server Hatcher component's administration tree; the runtime reads it by address
// while it is published.
using LbStatItem = StatisticsItem;

enum LbConnInstState : uint32_t {
  LB_INST_IDLE = 0,
  LB_INST_STARTING = 1,
  LB_INST_RUNNING = 2,
  LB_INST_FAILED = 3,
  LB_INST_TO_CLEAR = 4,
  LB_INST_STOPPING = 5,
  LB_INST_REMOTE = 6,
  LB_INST_REREGISTERED = 7,
};

enum LbEndpointKind : uint32_t {
  LB_ENDPOINT_NONE = 0,
  LB_ENDPOINT_BRIDGE = 1,
  LB_ENDPOINT_MULTIBRIDGE = 2,
  LB_ENDPOINT_LOADBALANCE = 3,  // a LoadBalance or Operator connection of a hatcher definition
};

// Peer objects of a cluster.
inline constexpr uint32_t LB_PEER_OBJECT_HATCHER = 0;
inline constexpr uint32_t LB_PEER_OBJECT_SERVER = 1;

// The peer's connection state (connState).
inline constexpr int64_t LB_PEER_CONNECTED = 1;
inline constexpr int64_t LB_PEER_NOT_CONNECTED = 2;
// Told that it leaves (NEWPARENT): no longer called, its disconnect queued and still to run.
inline constexpr int64_t LB_PEER_LEAVING = 3;

// One balanced logical server.
class LbCluster : public LbClusterEntries {
 public:
  // Algorithms extend the record (GridCluster) and the teardown ends it as an LbCluster.
  virtual ~LbCluster() = default;

  uint32_t tag = LB_RECORD_TAG;

  // The core's entries.
  void destroy() override;                                                    // lb_cluster_destroy.cpp
  Status lbClusterCompleteUpdate(CallCtx* ctx) override;                      // cluster loading
  Status lbClusterPostAvailableEvent(CallCtx* ctx) override;                  // instance lookup
  Status lbClusterGetServerNames(CallCtx* ctx, const RuxString* keyText, RuxString** names) override;
  Status lbClusterCreateAdapter(CallCtx* ctx, LbClusterAdapter** adapter,
                                LogicalServerDef* logicalServer) override;
  // Object told of CONNECT and DISCONNECT calls made to the local peer.
  Status setPeerSink(LbPeerEventSink* sink);

  LbProcessor* processor = nullptr;
  LogicalServerDef* definition = nullptr;
  RuxString* id = nullptr;
  uint32_t peerObject = LB_PEER_OBJECT_HATCHER;
  LbArray<LbServer> servers;
  LbArray<LbPeer> peers;  // sorted by name, caseless, stable among equal names
  LbPeer* localPeer = nullptr;
  // Changed under the cluster lock held exclusively, and read without it where the lock cannot
  // be waited for: a peer's AddLoadBalancer comes while this hatcher's own negotiation holds the
  // lock across its call to that peer, and a placement decides on it. The peer it names lives as
  // long as the cluster.
  std::atomic<LbPeer*> parentPeer{nullptr};
  LbArray<LbPeer> children;
  LbListNode* instances = nullptr;  // the balanced connection instances
  LbListNode* instancesLast = nullptr;  // their list's last node, so that appends do not walk it
  // The balanced instances by their keys, for placements; told of every change to `instances` and
  // to their peers' names.
  LbInstanceIndex instanceIndex;
  LbText userId;
  LbAlgorithm* algorithm = nullptr;
  uint8_t multiBridge = 0;
  HostEvent* connAvailable = nullptr;  // "ConnAvailable"
  HostLock* lock = nullptr;
  uint32_t timeoutMs = 0;
  LbCounterCell serverNameCache;
  LbCounterCell possibleClientsLocal, possibleServersLocal;
  LbStatItem algorithmItem{}, timeoutItem{}, infoItem{}, possibleClientsLocalItem{},
      possibleServersLocalItem{};
  LbCounterCell possibleClients, possibleServers;
  LbStatItem possibleClientsItem{}, possibleServersItem{};
  LbCounterCell runningServersLocal, waitingClientsLocal, timedOutClientsLocal;
  LbStatItem runningServersLocalItem{}, waitingClientsLocalItem{}, timedOutClientsLocalItem{};
  LbCounterCell activePeers, runningServers, waitingClients;
  double totalWaitingTime = 0;  // seconds
  LbCounterCell successfulClients, timedOutClients, pendingClients, connectedClients;
  LbStatItem activePeersItem{}, runningServersItem{}, waitingClientsItem{}, totalWaitingTimeItem{},
      successfulClientsItem{}, timedOutClientsItem{}, pendingClientsItem{}, connectedClientsItem{};
  LbPeer* negotiatingPeer = nullptr;
  uint32_t clusterTimeoutSeconds = 0;
  HostMap* adminObjects = nullptr;  // "ClusterAdminObjs"
  LbPeerEventSink* peerSink = nullptr;
  LbCounterCell peerSinkCalls;
  LbHost* gridHost = nullptr;
  LbArray<LbPeer> gridPeers;
  void* loaderContext = nullptr;
  std::atomic<HostTask*> lockOwner{nullptr};
  LbCounterCell parentCallState;
  LbCounterCell joinDone;
  HostEvent* connReady = nullptr;  // "ConnReady"
  LbCounterCell joinFailures;
  uint8_t isParent = 0;
  LbCounterCell healthCheckRequest;
  HostEvent* peerReset = nullptr;  // "PeerReset"
  LbPeer* resetTarget = nullptr;
  // Queued work items and readers outside the cluster lock that hold records of this cluster; the
  // teardown frees nothing until it is 0.
  LbCounterCell holds;
  // The Bridge clients parked until capacity frees or their time is up.
  LbWaitList waitList;
};

// One server component of a cluster.
class LbServer : public LbServerEntries {
 public:
  // Algorithms extend the record (GridServer, MqServer) and lbServerDestroy ends it as an
  // LbServer.
  virtual ~LbServer() = default;

  uint32_t tag = LB_RECORD_TAG;

  // The core's entries (reports of launched processes and their clients).
  Status lbServerRedirectClient(StatusSink* sink, const char16_t* resource, uint32_t resourceLength,
                                LbClientWait* wait, LbRedirectAnswer* answer) override;
  Status lbServerAddProcess(StatusSink* sink, const uint8_t key[16]) override;
  Status lbServerClientDisconnect(StatusSink* sink, const uint8_t key[16]) override;
  Status lbServerAddClient(StatusSink* sink, const char16_t* client, uint32_t clientLength,
                           const uint8_t key[16]) override;
  Status lbServerRemoveClient(StatusSink* sink, const char16_t* client, uint32_t clientLength,
                              const uint8_t key[16]) override;
  Status lbServerReportData(StatusSink* sink, const uint8_t key[16], const TypedValue* load) override;
  Status lbServerPendingStop(StatusSink* sink, const uint8_t key[16], ServerDef* def) override;
  Status lbServerRegisterProcess(StatusSink* sink, const uint8_t key[16], uint16_t port,
                                 int32_t clients) override;
  Status lbServerEndPendingLaunch(StatusSink* sink, const uint8_t* key, Status launchStatus) override;

  LbProcessor* processor = nullptr;
  LbServerDefCopy* definition = nullptr;
  RuxString* id = nullptr;
  RuxString* uri = nullptr;  // "KvtOBJ:ServerComponent/" + id
  LbCluster* cluster = nullptr;
  LbPeer* peer = nullptr;
  uint8_t defined = 0;
  LbText userId;
  LbText password;
  uint16_t startSize = 0;
  uint32_t idleTimeoutMs = 0xFFFFFFFFu;
  uint32_t availabilityTimeoutMs = 1;
  uint32_t minServers = 0;
  LbArray<LbMachine> machines;
  LbArray<LbHost> hosts;
  LbEndpoint* bridgeEndpoint = nullptr;  // null when construction failed before it was made
  LbArray<LbEndpoint> endpoints;         // the MultiBridge endpoints
  LbStatItem startSizeItem{}, launchTimeoutItem{}, idleTimeoutItem{};
  HostMap* remoteProperties = nullptr;  // "RemoteProperites"
  LbCounterCell skipNextClientOut;
  uint32_t idleTimeoutMinutes = 0;
  uint32_t launchTimeoutSeconds = 0;
  LbArray<LbMachine> gridMachines;
  LbPeer* gridPeer = nullptr;
};

// The model's copy of the leading part of a server definition.
struct LbServerDefCopy {
  uint32_t tag = LB_RECORD_TAG;
  LbText id;
  LbText name;
  LbText svid;
  LogicalServerDef* logicalServer = nullptr;
  LbServer* server = nullptr;
  uint32_t usageVersion = 0;
  uint8_t valid = 0;
  uint8_t perClientLaunch = 0;
};

// One TCP/IP connection of a server (Bridge or MultiBridge) or of a hatcher definition.
struct LbEndpoint {
  uint32_t tag = LB_RECORD_TAG;
  LbProcessor* processor = nullptr;
  LbServer* server = nullptr;  // null for a hatcher definition's endpoint
  RuxString* id = nullptr;
  LbText name;
  uint32_t port = 0;
  uint32_t kind = LB_ENDPOINT_NONE;
  LbText encryptionAlgorithms;
  LbText encryptionLevel;
  uint8_t hasConnection = 0;
  LbConnInst* localInstance = nullptr;
  LbArray<LbConnInst> instances;
};

// One endpoint as run by one peer (a connection instance), or a server process under one (a
// process instance, whose parent is the connection instance).
struct LbConnInst {
  LbEndpoint* endpoint = nullptr;
  LbPeer* peer = nullptr;
  RuxString* id = nullptr;
  HostLock* lock = nullptr;
  LbText uri;
  HostEvent* connStart = nullptr;  // "ConnStart"
  // Written under the instance's lock, read also under the cluster lock alone (the capacity
  // count walks every instance): atomic.
  std::atomic<uint32_t> state{LB_INST_IDLE};
  uint8_t uuid[16] = {};
  // Client counts are signed: a peer's update may lower them past 0, and readers clamp.
  int32_t currentClients = 0;
  int32_t pendingClients = 0;
  int32_t totalClients = 0;
  uint64_t* pendingStamps = nullptr;
  uint32_t pendingStampCount = 0;
  uint64_t idleDeadline = 0;
  uint64_t retryAt = 0;
  uint64_t startedAt = 0;
  LbCounterCell abandoned;
  HostMap* processInstances = nullptr;  // "Process Instance List"
  LbCounterCell processCount;
  LbConnInst* parent = nullptr;
  uint32_t listenPort = 0;
  uint8_t stopRequested = 0;
  LbCounterCell stoppingProcesses;
  HostMap* ignoredClients = nullptr;  // "Ignored Clients List"
  // Set when a grid launch started it; the timer thread looks without the instance's lock, so
  // it is read and written through std::atomic_ref.
  uint8_t gridStarted = 0;
  uint8_t connecting = 0;  // set while the administration interface is being bound
};

// One load-balancing peer of a cluster: a Server Hatcher, or a server of a "Server" cluster.
struct LbPeer {
  uint32_t tag = LB_RECORD_TAG;
  LbProcessor* processor = nullptr;
  RuxString* name = nullptr;  // "HOSTID_@machine" or "SERVERID_@machine"
  LbCluster* cluster = nullptr;
  LbMachine* machine = nullptr;
  void* hostOrServer = nullptr;  // LbHost* (peer object "Hatcher") or LbServer* ("Server")
  LbListNode* instances = nullptr;
  LbListNode* instancesLast = nullptr;  // the list's last node, so that appends do not walk it
  RuxInterface* remote = nullptr;
  uint32_t remoteVersion = 1;
  LbCounterCell connState;
  HostLock* lock = nullptr;
  uint64_t nextAttemptMs = 0;
  LbText uri;
  LbText peerId;  // terminated: "DefName@machine:port"
  uint8_t isLocal = 0;
  RuxString* publishedName = nullptr;
  RuxInterface* adminSink = nullptr;
  RuxInterface* adminSource = nullptr;
  // Pause events less resume events, never below 0 (administration events).
  LbCounterCell availability;
  // 1 while the peer cannot be reached; set and cleared by compare-and-exchange, apart from the
  // pause count, so that a doubled mark cannot exclude the peer for good.
  LbCounterCell unreachable;
  uint8_t grid = 0;
  // When the health check binds the peer again after it could not; the timer thread's alone.
  LbRetryBackoff healthBind;

  LbHost* host() const { return static_cast<LbHost*>(hostOrServer); }
  LbServer* server() const { return static_cast<LbServer*>(hostOrServer); }
};

// One Server Hatcher definition of the metadata.
class LbHost {
 public:
  uint32_t tag = LB_RECORD_TAG;
  LbProcessor* processor = nullptr;
  RuxString* id = nullptr;
  LbText name;
  uint8_t local = 0;
  LbArray<LbServer> servers;
  LbArray<LbMachine> machines;
  LbEndpoint* endpoint = nullptr;
  LbArray<LbServer> gridServers;
};

// A per-machine record of an algorithm, told apart by the algorithm's tag.
struct LbAliasData {
  uint8_t algorithmTag[4] = {};
  LbAlgorithm* algorithm = nullptr;
  void (*destroy)(LbAliasData* self) = nullptr;
};

// One network host known by name, shared by every cluster of the processor.
struct LbMachine {
  uint32_t tag = LB_RECORD_TAG;
  LbProcessor* processor = nullptr;
  LbText name;  // terminated
  uint8_t local = 0;
  LbText* aliases = nullptr;  // terminated texts
  int32_t aliasCount = 0;
  HostAddress* addresses = nullptr;
  int32_t addressCount = 0;  // at most LB_MACHINE_ADDRESSES
  int32_t currentClients = 0;
  int32_t pendingClients = 0;
  int32_t totalClients = 0;
  LbAliasData** aliasData = nullptr;
  uint64_t aliasDataCount = 0;
  HostLock* lock = nullptr;
};
inline constexpr int32_t LB_MACHINE_ADDRESSES = 24;

// What a request asks of the algorithm's choice by request: its resource, when it names one.
struct LbRequestParams {
  const char16_t* resource = nullptr;
  uint32_t resourceLength = 0;
};

// The longest instance, peer or process name the model formats, in units.
inline constexpr uint32_t LB_NAME_MAX = 512;

}  // namespace hq
