// The administration adapter of a cluster: who may have one, how peers and members are bound (as
// the caller, the trusted-connection option removed, one binding per hatcher per request), the
// running members on a parent and on a child, the cluster-wide operations with arrays of exactly
// the gathered size, the wrapping of one member in a cluster class component, and the end of the
// registered components at the cluster's teardown.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "balancer/algsupport/lb_connections.h"
#include "balancer/processor/adapter/lb_adapter.h"
#include "balancer/processor/peers/lb_join_lock.h"
#include "balancer/processor/lifecycle/lb_teardown.h"
#include "balancer/processor/adapter/tests/adapter_doubles.h"
#include "balancer/testsupport/lb_recording_algorithm.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "hatcher/config/logical_server_def.h"

namespace hq::testing {
namespace {

namespace method = clusteradmin::method;

constexpr RuxUuid memberUuid(uint8_t n) {
  RuxUuid uuid{};
  uuid.bytes[0] = 0xA0;
  uuid.bytes[15] = n;
  return uuid;
}

std::u16string textOrNullMark(const RuxString* text) {
  return text ? std::u16string(text->text(), text->units()) : u"<null>";
}

// One member server: counts its ServerAdministration calls by method; its state, clients and
// sessions are the test's.
struct FakeMember {
  FakeMember(FakeRefs& refs, std::u16string stateText) : state(std::move(stateText)) {
    object.offer(clusteradmin::kServerAdministration, [this](uint16_t index, RuxRemoteValue* values, uint32_t) -> Status {
      ++calls[index];
      if (index == method::kListClients) {
        values[0].strings = clients;
        values[1].strings = std::vector<std::u16string>(clients.size(), u"client-host");
        values[2].reals = std::vector<double>(clients.size(), 1.5);
      }
      return HQ_OK;
    });
    object.offer(clusteradmin::kServerInformation, [this, &refs](uint16_t index, RuxRemoteValue* values, uint32_t) -> Status {
      if (index != method::kUseCategory || values[0].text != u"Information" || values[1].text != u"Rux")
        return HQ_E_INVALID_ARG;
      values[2].reference = refs.make(&list, ruxclassesFilteredList());
      return HQ_OK;
    });
    list.offer(ruxclassesFilteredList(), [this](uint16_t index, RuxRemoteValue* values, uint32_t) -> Status {
      if (index != 6 || values[0].text != u"Rux.ServerState" || values[1].text != u"value") return HQ_E_INVALID_ARG;
      values[2].strings = {state};
      return HQ_OK;
    });
  }
  static RuxUuid ruxclassesFilteredList() { return ruxUuidFromText("BF917794-BD04-48AF-957D-D2D7F8094712"); }

  FakeObject object;
  FakeObject list;
  std::u16string state;
  std::vector<std::u16string> clients;
  std::atomic<int> calls[16] = {};
};

// A hatcher of the cluster: ListLaunchedServers names every member it runs, GetSpawnedServer
// hands out one of them; as a parent it also lists the running members and hands out the
// cluster's object.
struct AdapterHatcher {
  explicit AdapterHatcher(FakeRefs& refs) {
    object.offer(clusteradmin::kHatcherInformation2, [this, &refs](uint16_t index, RuxRemoteValue* values, uint32_t) -> Status {
      if (index == LB_HATCHER_LIST_LAUNCHED_SERVERS) {
        ++lists;
        filters.push_back(values[0].text);
        for (auto& [uuid, member] : members) values[5].uuids.push_back(uuid);
        return HQ_OK;
      }
      if (index == LB_HATCHER_GET_SPAWNED_SERVER) {
        for (auto& [uuid, member] : members)
          if (uuid == values[0].uuid) {
            values[1].reference = refs.make(&member->object, clusteradmin::kServerAdministration);
            return HQ_OK;
          }
        return 0x80bfd102u;
      }
      if (index == LB_HATCHER_GET_CLUSTER_INSTANCE) {
        clusterAskedFor = values[0].text;
        values[1].reference = refs.make(&clusterObject, clusteradmin::kClusterAdministration);
        return HQ_OK;
      }
      return HQ_E_RUX_NO_METHOD;
    });
    object.offer(clusteradmin::kLoadBalanceAdministration, [this](uint16_t index, RuxRemoteValue* values, uint32_t) -> Status {
      if (index != LB_HATCHER_GET_RUNNING_INSTANCES) return HQ_E_RUX_NO_METHOD;
      runningAskedFor = values[0].text;
      for (auto& [uuid, member] : members) {
        values[1].strings.push_back(u"EP1_!HT2_@h2");
        values[2].uuids.push_back(uuid);
      }
      return HQ_OK;
    });
    clusterObject.offer(clusteradmin::kClusterAdministration, [](uint16_t, RuxRemoteValue*, uint32_t) { return HQ_OK; });
  }

  FakeObject object;
  FakeObject clusterObject;
  std::vector<std::pair<RuxUuid, FakeMember*>> members;
  std::atomic<int> lists{0};
  std::vector<std::u16string> filters;
  std::u16string clusterAskedFor;
  std::u16string runningAskedFor;
};

// This process's Server Hatcher as the processor holds it: its class runs ListLaunchedServers
// and GetSpawnedServer in process, and hands a spawned server out through the context's table as
// the hatcher does; the spawned server's class answers ServerAdministration with the launched
// member's own (remote) reference.
class InProcessHatcher final : public RuxClassObject {
 public:
  InProcessHatcher(FakeRefs& refs, AdapterHatcher& hatcher) : refs_(refs), hatcher_(hatcher), spawnedClass_(*this) {
    ref.classObject = this;
  }
  ~InProcessHatcher() {
    for (CompRef* made : spawned) delete made;
  }

  Status init(CompRef*, CallCtx*, void*) override { return HQ_OK; }
  Status classNew(CallCtx*, CompRef**) override { return HQ_E_NOT_SUPPORTED; }
  Status finalRelease(CallCtx*, CompRef*) override { return HQ_OK; }
  Status queryInterface(CompRef*, CallCtx*, const RuxUuid*, RuxInterface**) override { return HQ_E_RUX_NO_INTERFACE; }
  const RuxClassDesc& description() const override { return kDescription; }
  void invoke(size_t slot, CallRecord* record, CallCtx* ctx) override {
    ++invokes;
    ArgCell* cells = record->cells;
    if (slot == 0) {  // ListLaunchedServers
      RuxArray** ids = ruxArgValue<RUX_ARG_ARRAY_OUT>(cells[5]);
      record->result = ctx->ctxOps->newArray(ctx, 1, RUX_ARRAY_UUID, 0, hatcher_.members.size(), ids);
      for (size_t i = 0; i < hatcher_.members.size(); ++i) (*ids)->uuids()[i] = hatcher_.members[i].first;
      return;
    }
    for (auto& [uuid, member] : hatcher_.members)  // GetSpawnedServer
      if (uuid == cells[0].value.uuid) {
        auto* made = new CompRef;
        made->classObject = &spawnedClass_;
        made->component = member;
        spawned.push_back(made);
        record->result = ctx->ctxOps->queryInterfaceOut(made, ctx, &kSpawned, ruxArgValue<RUX_ARG_INTERFACE_OUT>(cells[1]));
        made->useCount.fetch_sub(1);  // the creator's use, dropped once handed out
        return;
      }
    record->result = 0x80bfd102u;
  }

  CompRef ref;
  std::vector<CompRef*> spawned;
  int invokes = 0;

 private:
  // A spawned server: its handed-out reference holds a use of it; it answers ServerAdministration
  // with the member's own reference.
  class SpawnedClass final : public RuxClassObject {
   public:
    explicit SpawnedClass(InProcessHatcher& owner) : owner_(owner) {}
    Status init(CompRef*, CallCtx*, void*) override { return HQ_OK; }
    Status classNew(CallCtx*, CompRef**) override { return HQ_E_NOT_SUPPORTED; }
    Status finalRelease(CallCtx*, CompRef*) override { return HQ_OK; }
    Status queryInterface(CompRef* ref, CallCtx*, const RuxUuid* iid, RuxInterface** out) override {
      if (*iid == kSpawned) {
        ref->useCount.fetch_add(1);
        *out = new Handed(ref);
        return HQ_OK;
      }
      if (!(*iid == clusteradmin::kServerAdministration)) return HQ_E_RUX_NO_INTERFACE;
      *out = owner_.refs_.make(&static_cast<FakeMember*>(ref->component)->object, *iid);
      return HQ_OK;
    }

   private:
    InProcessHatcher& owner_;
  };

  // An in-process reference: no remote side, one use of its component until released.
  class Handed final : public RuxInterface {
   public:
    explicit Handed(CompRef* ref) : ref_(ref) {}
    Status addRef(CallCtx*, uint32_t*) override { return HQ_E_NOT_SUPPORTED; }
    Status release(CallCtx*, uint32_t*) override {
      ref_->useCount.fetch_sub(1);
      delete this;
      return HQ_OK;
    }

   private:
    CompRef* ref_;
  };

  static constexpr RuxUuid kSpawned = ruxUuidFromText("3172FBEA-DE18-4EB4-8F0D-5B15B75A7454");
  static constexpr std::array<RuxInterfaceDesc, 1> kRows = {{
      {"HatcherInformation", 1, clusteradmin::kHatcherInformation2, false, -1,
       {{{LB_HATCHER_LIST_LAUNCHED_SERVERS, 0}, {LB_HATCHER_GET_SPAWNED_SERVER, 1}}}},
  }};
  static constexpr RuxClassDesc kDescription = {"ServerHatcher", {}, {}, kRows};

  FakeRefs& refs_;
  AdapterHatcher& hatcher_;
  SpawnedClass spawnedClass_;
};

constexpr char16_t kHatcher2[] = u"rux://h2:8562?noredirect,trustedzel,classfactory=6A829631-BE4A-4CFF-82F6-B378705DF34C";
constexpr char16_t kHatcher2Bound[] = u"rux://h2:8562?noredirect,classfactory=6A829631-BE4A-4CFF-82F6-B378705DF34C";

class AdapterTest : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    definition = model().logicalServer(u"LS1", u"Cluster One");
  }

  void TearDown() override {
    for (FakeMember* member : members) delete member;
    LbModelTest::TearDown();
  }

  // The cluster's "ClusterAdminObjs", as the cluster's construction makes it (the builder lets it go).
  void withAdminMap(LbCluster* cluster) {
    MapAttrs attrs;
    cluster->adminObjects = kernel.hqMapCreate(&attrs, &sink, "ClusterAdminObjs");
  }

  LbText poolText(std::u16string_view text) {
    auto* copy = static_cast<char16_t*>(processor.pool->hqPoolAlloc((text.size() + 1) * sizeof(char16_t), 0));
    std::copy(text.begin(), text.end(), copy);
    copy[text.size()] = 0;
    return {copy, text.size()};
  }

  // A cluster of hatchers: this one, and hatcher 2 (reached at kHatcher2) running endpoint EP1 of
  // server S1, whose launched servers are the given number of members.
  void hatcherCluster(int count, LbAlgorithm* algorithm = nullptr) {
    cluster = model().cluster(u"LS1", definition, LB_PEER_OBJECT_HATCHER, algorithm);
    LbMachine* here = model().machine(u"h1", true);
    LbMachine* there = model().machine(u"h2");
    LbHost* own = model().host(u"HT1", u"Hatcher 1", here, 8561, true);
    remoteHost = model().host(u"HT2", u"Hatcher 2", there, 8562);
    server = model().server(cluster, u"S1", remoteHost);
    endpoint = model().endpoint(server, u"EP1", LB_ENDPOINT_BRIDGE, 8591);
    model().peer(cluster, here, own, true);
    remotePeer = model().peer(cluster, there, remoteHost);
    remotePeer->uri = poolText(kHatcher2);
    model().instance(endpoint, remotePeer, LB_INST_RUNNING);
    rt.objects[kHatcher2Bound] = &hatcher.object;
    for (int i = 0; i < count; ++i) addMember(u"Running");
  }

  FakeMember* addMember(std::u16string state) {
    auto* member = new FakeMember(rt.refs, std::move(state));
    members.push_back(member);
    hatcher.members.push_back({memberUuid(uint8_t(members.size())), member});
    return member;
  }

  LbClusterAdapter* makeAdapter() {
    LbClusterAdapter* adapter = nullptr;
    EXPECT_EQ(cluster->lbClusterCreateAdapter(&rt.ctx, &adapter, definition), HQ_OK);
    return adapter;
  }

  int calls(uint16_t index) const {
    int total = 0;
    for (const FakeMember* member : members) total += member->calls[index];
    return total;
  }

  void freeArray(RuxArray* array) {
    if (array) rt.freeArray(&rt.ctx, 1, 1, array->type, 0, array);
  }

  AdapterRuntime rt;
  AdapterHatcher hatcher{rt.refs};
  std::vector<FakeMember*> members;
  LogicalServerDef* definition = nullptr;
  LbCluster* cluster = nullptr;
  LbServer* server = nullptr;
  LbEndpoint* endpoint = nullptr;
  LbHost* remoteHost = nullptr;
  LbPeer* remotePeer = nullptr;
};

// The administer permission on the logical server admits anyone; without it only an
// authenticated peer of the cluster, also where the processor does not check peers' identities.
TEST_F(AdapterTest, AuthorizationNeedsAdministerOrAPeerOfTheCluster) {
  hatcherCluster(0);
  cluster->userId = poolText(u"hqpeer");
  struct Case {
    const char* what;
    bool administer;
    std::u16string user;
    uint8_t checkIdentity;
    Status expected;
  };
  const Case cases[] = {
      {"granted", true, u"alice", 1, HQ_OK},
      {"refused, a peer of the cluster", false, u"hqpeer", 1, HQ_OK},
      {"refused, not a peer", false, u"alice", 1, HQ_E_CLUSTER_ADMIN_601},
      {"refused, identity checks off", false, u"alice", 0, HQ_E_CLUSTER_ADMIN_601},
  };
  for (const Case& c : cases) {
    rt.administer = c.administer;
    rt.user = c.user;
    rt.ctx.connectionId = 7;
    rt.asked.clear();
    rt.failed.clear();
    processor.checkPeerIdentity = c.checkIdentity;
    LbClusterAdapter* adapter = reinterpret_cast<LbClusterAdapter*>(1);
    EXPECT_EQ(cluster->lbClusterCreateAdapter(&rt.ctx, &adapter, definition), c.expected) << c.what;
    EXPECT_EQ(rt.asked, std::vector<std::u16string>{u"KvtOBJ:LogicalServer/LS1"}) << c.what;
    EXPECT_EQ(rt.askedPermission, RUX_PERM_ADMINISTER) << c.what;
    EXPECT_EQ(adapter != nullptr, c.expected == HQ_OK) << c.what;
    if (c.expected != HQ_OK) {
      EXPECT_EQ(rt.failed, std::vector<Status>{c.expected}) << c.what;
    }
    if (adapter) adapter->release();
  }
  EXPECT_EQ(rt.strings, 0);
}

// Options are tokens: every "trustedzel" goes, a last one keeps the comma before it, a value
// that contains the word is another option. A caller without a domain is its name alone.
TEST_F(AdapterTest, TrustedConnectionOptionIsRemovedAsAToken) {
  struct Case {
    std::u16string uri;
    std::u16string bound;
  };
  const Case cases[] = {
      {u"rux://h:1?a,trustedzel,b", u"rux://h:1?a,b"},
      {u"rux://h:1?a,b,trustedzel", u"rux://h:1?a,b,"},
      {u"rux://h:1?trustedzel,a,TrustedZel,b", u"rux://h:1?a,b"},
      {u"rux://h:1?a,name=trustedzel,trustedzels", u"rux://h:1?a,name=trustedzel,trustedzels"},
      {u"rux://trustedzel:1", u"rux://trustedzel:1"},
  };
  for (const Case& c : cases) EXPECT_EQ(lbAdapterStripTrusted(c.uri), c.bound) << std::string(c.uri.begin(), c.uri.end());
  EXPECT_EQ(lbAdapterCallerText(u"", u"bob"), u"bob");
  EXPECT_EQ(lbAdapterCallerText(u"CORP", u"bob"), u"bob@CORP");
}

// A parent lists its members from its own model: a running instance without processes, and each
// process instance of one that has them; an idle instance is not running.
TEST_F(AdapterTest, ParentListsRunningMembersFromItsModel) {
  cluster = model().cluster(u"LS1", definition, LB_PEER_OBJECT_SERVER);
  LbMachine* machine = model().machine(u"h1", true);
  LbServer* s1 = model().server(cluster, u"S1");
  LbServer* s2 = model().server(cluster, u"S2");
  LbServer* s3 = model().server(cluster, u"S3");
  LbConnInst* running = model().instance(model().endpoint(s1, u"EP1", LB_ENDPOINT_BRIDGE, 1), model().peer(cluster, machine, s1), LB_INST_RUNNING);
  model().instance(model().endpoint(s2, u"EP2", LB_ENDPOINT_BRIDGE, 2), model().peer(cluster, machine, s2), LB_INST_IDLE);
  LbConnInst* parent = model().instance(model().endpoint(s3, u"EP3", LB_ENDPOINT_BRIDGE, 3), model().peer(cluster, machine, s3), LB_INST_RUNNING);
  running->uuid[0] = 0x11;
  withProcessList(parent);
  LbConnInst* processes[2] = {};
  for (uint8_t i = 0; i < 2; ++i) {
    const RuxUuid uuid = memberUuid(i + 1);
    ASSERT_EQ(lbalgAddProcInst(&processor, parent, uuid.bytes, &processes[i]), HQ_OK);
  }
  LbClusterAdapter* adapter = makeAdapter();
  ASSERT_NE(adapter, nullptr);
  RuxArray* names = nullptr;
  RuxArray* uuids = nullptr;
  ASSERT_EQ(adapter->getRunningInstances(&rt.ctx, &names, &uuids), HQ_OK);
  ASSERT_EQ(names->count, 3u);
  ASSERT_EQ(uuids->count, 3u);
  EXPECT_EQ(textOrNullMark(names->strings()[0]), textOrNullMark(running->id));
  EXPECT_EQ(uuids->uuids()[0].bytes[0], 0x11);
  std::vector<std::u16string> listed = {textOrNullMark(names->strings()[1]), textOrNullMark(names->strings()[2])};
  std::sort(listed.begin(), listed.end());
  std::vector<std::u16string> expected = {textOrNullMark(processes[0]->id), textOrNullMark(processes[1]->id)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  EXPECT_TRUE(rt.binds.empty());
  freeArray(names);
  freeArray(uuids);
  adapter->release();
  releaseProcessLists();
  EXPECT_EQ(rt.arrays, 0);
  EXPECT_EQ(rt.strings, 0);
}

// In a cluster of hatchers the owning hatcher names the launched servers of an instance; it is
// bound once, as the caller, without the trusted-connection option.
TEST_F(AdapterTest, OwningHatcherNamesTheMembersOnce) {
  hatcherCluster(3);
  LbServer* second = model().server(cluster, u"S2", remoteHost);
  model().instance(model().endpoint(second, u"EP2", LB_ENDPOINT_BRIDGE, 8592), remotePeer, LB_INST_RUNNING);
  LbClusterAdapter* adapter = makeAdapter();
  RuxArray* names = nullptr;
  RuxArray* uuids = nullptr;
  ASSERT_EQ(adapter->getRunningInstances(&rt.ctx, &names, &uuids), HQ_OK);
  EXPECT_EQ(names->count, 6u);  // two instances, each asked for the server's launched ones
  EXPECT_EQ(textOrNullMark(names->strings()[0]), u"EP1_!HT2_@h2");
  EXPECT_TRUE(uuids->uuids()[2] == memberUuid(3));
  EXPECT_EQ(rt.binds, std::vector<std::u16string>{kHatcher2Bound});
  EXPECT_EQ(hatcher.lists, 2);
  EXPECT_EQ(hatcher.filters, (std::vector<std::u16string>{u"S1", u"S2"}));
  freeArray(names);
  freeArray(uuids);
  adapter->release();
  EXPECT_EQ(rt.refs.live, 0);
  EXPECT_EQ(rt.strings, 0);
}

// A child asks its parent, bound as the caller, for the list: the same members on both.
TEST_F(AdapterTest, ChildListsWhatItsParentLists) {
  hatcherCluster(2);
  cluster->parentPeer = remotePeer;
  LbClusterAdapter* adapter = makeAdapter();
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(hatcher.clusterAskedFor, u"Cluster One");
  RuxArray* names = nullptr;
  RuxArray* uuids = nullptr;
  ASSERT_EQ(adapter->getRunningInstances(&rt.ctx, &names, &uuids), HQ_OK);
  EXPECT_EQ(hatcher.runningAskedFor, u"LS1");
  ASSERT_EQ(uuids->count, 2u);
  EXPECT_TRUE(uuids->uuids()[1] == memberUuid(2));
  EXPECT_EQ(hatcher.lists, 0);
  freeArray(names);
  freeArray(uuids);
  adapter->release();
  cluster->parentPeer = nullptr;
  EXPECT_EQ(rt.refs.live, 0);
}

// GetClusterServersState over 7 members: two arrays of exactly 7, in member order.
TEST_F(AdapterTest, ServerStatesOfSevenMembersAreSevenEntries) {
  hatcherCluster(7);
  members[4]->state = u"Paused";
  LbClusterAdapter* adapter = makeAdapter();
  RuxArray* servers = nullptr;
  RuxArray* states = nullptr;
  LbAdminOutputs outputs;
  outputs.arrays[0] = &servers;
  outputs.arrays[1] = &states;
  ASSERT_EQ(adapter->apply(&rt.ctx, 0, LB_ADMIN_SERVER_STATES, outputs), HQ_OK);
  ASSERT_EQ(servers->count, 7u);
  ASSERT_EQ(states->count, 7u);
  EXPECT_TRUE(servers->uuids()[6] == memberUuid(7));
  EXPECT_EQ(textOrNullMark(states->strings()[4]), u"Paused");
  EXPECT_EQ(textOrNullMark(states->strings()[0]), u"Running");
  EXPECT_EQ(rt.binds.size(), 1u);  // the list and every member through one binding
  freeArray(servers);
  freeArray(states);
  adapter->release();
  EXPECT_EQ(rt.refs.live, 0);
  EXPECT_EQ(rt.strings, 0);
  EXPECT_EQ(rt.arrays, 0);
}

// ListClientsInCluster over members without clients: four empty arrays; with clients, one row
// per client with its member's UUID.
TEST_F(AdapterTest, ClientListsAreFourArraysOfTheClientCount) {
  hatcherCluster(3);
  LbClusterAdapter* adapter = makeAdapter();
  for (int withClients = 0; withClients < 2; ++withClients) {
    if (withClients) members[1]->clients = {u"ann", u"bob"};
    RuxArray* arrays[4] = {};
    LbAdminOutputs outputs;
    for (int i = 0; i < 4; ++i) outputs.arrays[i] = &arrays[i];
    ASSERT_EQ(adapter->apply(&rt.ctx, 0, LB_ADMIN_LIST_CLIENTS, outputs), HQ_OK);
    for (RuxArray* array : arrays) {
      ASSERT_NE(array, nullptr);
      EXPECT_EQ(array->count, withClients ? 2u : 0u);
    }
    if (withClients) {
      EXPECT_EQ(textOrNullMark(arrays[0]->strings()[1]), u"bob");
      EXPECT_TRUE(arrays[1]->uuids()[0] == memberUuid(2));
      EXPECT_EQ(textOrNullMark(arrays[2]->strings()[0]), u"client-host");
      EXPECT_EQ(static_cast<double*>(arrays[3]->elements)[1], 1.5);
    }
    for (RuxArray* array : arrays) freeArray(array);
  }
  adapter->release();
  EXPECT_EQ(rt.arrays, 0);
}

// Stop, pause and the other plain kinds call every member once; with FIRST_ONLY only the first,
// saying once that the others are skipped.
TEST_F(AdapterTest, PlainKindsVisitEveryMemberOrOnlyTheFirst) {
  hatcherCluster(3);
  LbClusterAdapter* adapter = makeAdapter();
  ASSERT_EQ(adapter->apply(&rt.ctx, 0, LB_ADMIN_STOP, {}), HQ_OK);
  EXPECT_EQ(calls(method::kStopServer), 3);
  ASSERT_EQ(adapter->apply(&rt.ctx, LB_VISIT_FIRST_ONLY, LB_ADMIN_PAUSE, {}), HQ_OK);
  EXPECT_EQ(calls(method::kPauseServer), 1);
  EXPECT_EQ(members[0]->calls[method::kPauseServer], 1);
  int skipping = 0;
  for (const LogRecord& record : runtimeLogger.records)
    skipping += record.text == u"Skipping instances based on flags" && record.level == LOG_DEBUG;
  EXPECT_EQ(skipping, 1);
  adapter->release();
  EXPECT_EQ(rt.refs.live, 0);
}

// A member the hatcher no longer knows is skipped, unless the visit stops on the first failure.
TEST_F(AdapterTest, UnreachableMemberIsSkippedOrEndsTheVisit) {
  hatcherCluster(3);
  LbClusterAdapter* adapter = makeAdapter();
  // Listed, then gone from the hatcher before it is visited.
  hatcher.object.offer(clusteradmin::kHatcherInformation2,
                       [inner = hatcher.object.interfaces.at(uuidKey(clusteradmin::kHatcherInformation2))](
                           uint16_t index, RuxRemoteValue* values, uint32_t count) -> Status {
                         if (index == LB_HATCHER_GET_SPAWNED_SERVER && values[0].uuid == memberUuid(2)) return 0x80bfd102u;
                         return inner(index, values, count);
                       });
  ASSERT_EQ(adapter->apply(&rt.ctx, 0, LB_ADMIN_CONTINUE, {}), HQ_OK);
  EXPECT_EQ(calls(method::kContinueServer), 2);
  EXPECT_EQ(adapter->apply(&rt.ctx, LB_VISIT_STOP_ON_ERROR, LB_ADMIN_CONTINUE, {}), 0x80bfd102u);
  EXPECT_EQ(calls(method::kContinueServer), 3);
  adapter->release();
  EXPECT_EQ(rt.refs.live, 0);
}

// Members this hatcher launched are reached in process: its Server Hatcher lists and hands out
// the spawned servers without a binding, and the launched member itself is called.
TEST_F(AdapterTest, OwnMembersAreReachedInProcess) {
  hatcherCluster(2);
  LbPeer* own = cluster->localPeer;
  LbServer* second = model().server(cluster, u"S2", remoteHost);
  model().instance(model().endpoint(second, u"EP2", LB_ENDPOINT_BRIDGE, 8592), own, LB_INST_RUNNING);
  addMember(u"Running");
  InProcessHatcher local(rt.refs, hatcher);
  processor.adminObject = &local.ref;
  LbClusterAdapter* adapter = makeAdapter();
  ASSERT_EQ(adapter->apply(&rt.ctx, 0, LB_ADMIN_STOP, {}), HQ_OK);
  // Every member once through hatcher 2's binding and once in process, each member spawned here.
  EXPECT_EQ(calls(method::kStopServer), 6);
  EXPECT_EQ(local.spawned.size(), 3u);
  EXPECT_EQ(local.invokes, 1 + 3);
  EXPECT_EQ(rt.binds, std::vector<std::u16string>{kHatcher2Bound});
  for (CompRef* made : local.spawned) EXPECT_EQ(made->useCount, 0u);
  adapter->release();
  processor.adminObject = nullptr;
  EXPECT_EQ(rt.refs.live, 0);
}

// UseClusterServer: an unknown member makes no component, nor does the zero UUID, which names no
// member even where one has none; a known one is wrapped with the cluster, its registry and the
// member's own object, handed out, and registered.
TEST_F(AdapterTest, ServerComponentsWrapKnownMembersOnly) {
  cluster = model().cluster(u"LS1", definition, LB_PEER_OBJECT_SERVER);
  LbServer* s1 = model().server(cluster, u"S1");
  LbPeer* peer = model().peer(cluster, model().machine(u"h2"), s1);
  peer->uri = poolText(u"rux://h2:9001?noredirect");
  LbConnInst* instance = model().instance(model().endpoint(s1, u"EP1", LB_ENDPOINT_BRIDGE, 9001), peer, LB_INST_RUNNING);
  withAdminMap(cluster);
  const RuxUuid known = memberUuid(9);
  std::copy(std::begin(known.bytes), std::end(known.bytes), instance->uuid);
  // A second member, on a server of its own (a server has one Bridge endpoint), with no UUID.
  LbServer* s2 = model().server(cluster, u"S2");
  model().instance(model().endpoint(s2, u"EP2", LB_ENDPOINT_BRIDGE, 9002), peer, LB_INST_RUNNING);
  FakeMember member(rt.refs, u"Running");
  rt.objects[u"rux://h2:9001?noredirect"] = &member.object;
  LbClusterAdapter* adapter = makeAdapter();

  RuxInterface* out = reinterpret_cast<RuxInterface*>(1);
  for (const RuxUuid& unknown : {memberUuid(1), RuxUuid{}}) {
    rt.failed.clear();
    EXPECT_EQ(adapter->getServer(&rt.ctx, unknown, &out), HQ_E_CLUSTER_SERVER_NO_ADMIN);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(rt.creates, 0);
    EXPECT_EQ(rt.failed, std::vector<Status>{HQ_E_CLUSTER_SERVER_NO_ADMIN});
  }
  EXPECT_EQ(adapter->getSession(&rt.ctx, memberUuid(1), memberUuid(2), &out), HQ_E_CLUSTER_ADMIN_NOT_SUPPORTED);
  EXPECT_EQ(rt.creates, 0);

  ASSERT_EQ(adapter->getServer(&rt.ctx, known, &out), HQ_OK);
  ASSERT_EQ(rt.servers.made.size(), 1u);
  auto [ref, component] = rt.servers.made[0];
  EXPECT_EQ(out, reinterpret_cast<RuxInterface*>(ref));
  EXPECT_EQ(component->record.cluster, cluster);
  EXPECT_EQ(component->record.adminObjects, cluster->adminObjects);
  ASSERT_NE(component->wrapped, nullptr);
  EXPECT_TRUE(component->wrapped->asRemote()->interfaceId() == clusteradmin::kServerAdministration);
  EXPECT_EQ(ref->useCount, 2u);  // the caller's interface and the registry entry; the creator's is gone
  EXPECT_EQ(cluster->adminObjects->count(), 1u);
  EXPECT_EQ(rt.refs.live, 1);  // the component's own use of the member
  adapter->release();
  rt.servers.terminate(&rt.ctx, ref);
  EXPECT_EQ(rt.refs.live, 0);
}

// The teardown ends every registered component (one already ended takes it harmlessly) and drops
// the use its entry held, in a cluster of hatchers as in a cluster of servers.
TEST_F(AdapterTest, TeardownEndsRegisteredComponentsInEveryPeerMode) {
  for (uint32_t peerObject : {LB_PEER_OBJECT_HATCHER, LB_PEER_OBJECT_SERVER}) {
    LbRecordingAlgorithm algorithm(&processor);
    LbCluster* torn = model().cluster(peerObject == LB_PEER_OBJECT_HATCHER ? u"LSH" : u"LSS", nullptr, peerObject,
                                      &algorithm);
    withAdminMap(torn);
    std::vector<std::pair<CompRef*, FakeComponent*>> made;
    for (FakeClusterClass* cls : {&rt.servers, &rt.sessions}) {
      CompRef* ref = nullptr;
      ASSERT_EQ(cls->classNew(&rt.ctx, &ref), HQ_OK);
      ClusterInitRecord record{torn, torn->adminObjects, nullptr};
      ASSERT_EQ(cls->init(ref, &rt.ctx, &record), HQ_OK);
      made.push_back(cls->made.back());
    }
    ASSERT_EQ(torn->adminObjects->count(), 2u);
    rt.servers.terminate(&rt.ctx, made[0].first);  // a StopServer ended it already
    ASSERT_EQ(lbClusterTeardown(torn), HQ_OK);
    for (auto& [ref, component] : made) {
      EXPECT_EQ(ref->useCount, 1u) << peerObject;  // the creator's alone
      EXPECT_TRUE(component->released) << peerObject;
    }
    EXPECT_EQ(made[0].second->terminated, 2) << peerObject;
    EXPECT_EQ(made[1].second->terminated, 1) << peerObject;
    EXPECT_EQ(torn->adminObjects, nullptr) << peerObject;
    rt.servers.made.clear();
    rt.sessions.made.clear();
    for (auto& [ref, component] : made) {
      delete component;
      delete ref;
    }
  }
}

// A cluster-wide operation runs while a refresh adds instances under the cluster lock: the
// adapter reads the model only under the lock held shared and calls members outside it.
TEST_F(AdapterTest, OperationsRunWhileInstancesAreAdded) {
  cluster = model().cluster(u"LS1", definition, LB_PEER_OBJECT_SERVER);
  LbServer* s1 = model().server(cluster, u"S1");
  LbPeer* peer = model().peer(cluster, model().machine(u"h2"), s1);
  peer->uri = poolText(u"rux://h2:9001?noredirect");
  LbEndpoint* ep = model().endpoint(s1, u"EP1", LB_ENDPOINT_BRIDGE, 9001);
  FakeMember member(rt.refs, u"Running");
  rt.objects[u"rux://h2:9001?noredirect"] = &member.object;
  model().instance(ep, peer, LB_INST_RUNNING);
  LbClusterAdapter* adapter = makeAdapter();
  std::atomic<bool> done{false};
  std::thread refresh([&] {
    for (int i = 0; i < 20; ++i) {
      LbClusterLockHold hold(cluster, true);
      model().instance(ep, peer, LB_INST_RUNNING);
    }
    done = true;
  });
  int runs = 0;
  while (!done || runs == 0) {
    EXPECT_EQ(adapter->apply(&rt.ctx, 0, LB_ADMIN_RESET_COUNTERS, {}), HQ_OK);
    ++runs;
  }
  refresh.join();
  const int before = member.calls[method::kResetPerformanceCounters];
  ASSERT_EQ(adapter->apply(&rt.ctx, 0, LB_ADMIN_RESET_COUNTERS, {}), HQ_OK);
  EXPECT_EQ(member.calls[method::kResetPerformanceCounters] - before, 21);
  adapter->release();
  EXPECT_EQ(rt.refs.live, 0);
}

}  // namespace
}  // namespace hq::testing
