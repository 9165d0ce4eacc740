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

#include "balancer/processor/adapter/tests/adapter_fixture.h"

namespace hq::testing {
namespace {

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
