// The run-time refresh of a cluster from the metadata server's object service (what it reports
// when the cluster or the service is gone, that a refresh finding nothing new tells no child, what
// it adds and that it removes nothing), and the run-time add of a cluster, which only a processor
// loading by id does and which grows the processor's clusters out of the timer thread's way.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "balancer/algsupport/remote_calls/lb_remote_calls.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/model/records/lb_machines.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/placement/lb_placement_entries.h"
#include "balancer/processor/timers/lb_timers.h"
#include "balancer/processor/tests/health_test_doubles.h"
#include "balancer/processor/lifecycle/tests/processor_fixture.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "balancer/testsupport/lb_test_resolver.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/hqeuri.h"
#include "runtime/rux/runtime_lock_ops.h"
#include "runtime/testsupport/recording_metadata.h"

namespace hq::testing {
namespace {

using Object = RecordingMetadata::Object;

class RefreshTest : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    processor.state = LB_STATE_RUNNING;
    LbMachine* machine = model().machine(u"h1", true);
    LbHost* host = model().host(u"HT1", u"Hatcher 1", machine, 8561, true);
    cluster = model().cluster(u"LS1");
    LbServer* server = model().server(cluster, u"SV1", host);
    LbEndpoint* endpoint = model().endpoint(server, u"EP1", LB_ENDPOINT_BRIDGE, 9001);
    model().instance(endpoint, model().peer(cluster, machine, host, true));
    LbMachine* other = model().machine(u"h2");
    LbPeer* child = model().peer(cluster, other, model().host(u"HT2", u"Hatcher 2", other, 8561));
    child->remote = new FakeRemote(&fakeChild, kLbLoadBalanceV2);
    child->remoteVersion = 2;
    child->connState.init(LB_PEER_CONNECTED);
    cluster->children.append(&pool, child);
  }
  void TearDown() override {
    for (LbPeer* peer : cluster->peers)
      if (peer->remote) peer->remote->release(ctx, nullptr);
    LbModelTest::TearDown();
  }

  // The metadata as the model has it: LS1 uses SV1, whose machine group holds h1.
  void sameAsTheModel() {
    metadata.addObject(Object{u"LogicalServer", u"LS1", {}, {{u"UsingComponents", {u"SV1"}}}});
    metadata.addObject(Object{u"ServerComponent", u"SV1", {}, {{u"SoftwareTrees", {u"T1"}}}});
    metadata.addObject(Object{u"Tree", u"T1", {{u"TreeType", u"MachineGroup"}}, {{u"Members", {u"M1"}}}});
    metadata.addObject(Object{u"Machine", u"M1", {{u"Name", u"H1"}}, {}});
  }

  size_t errorRecords(uint32_t msgId) {
    size_t flagged = 0;
    std::string digits = std::to_string(msgId);
    std::u16string head = u"#" + std::u16string(digits.begin(), digits.end());
    for (const LogRecord& record : runtimeLogger.records)
      if (record.text.rfind(head, 0) == 0 && (record.flags & HQ_LOG_ERROR_RECORD)) ++flagged;
    return flagged;
  }

  FakeHatcher fakeChild;
  LbCluster* cluster = nullptr;
};

TEST_F(RefreshTest, NothingNewTellsNoChild) {
  sameAsTheModel();
  EXPECT_EQ(lbClusterRefresh(&processor, ctx, cluster), HQ_OK);
  EXPECT_TRUE(fakeChild.sent().empty());
  EXPECT_EQ(cluster->servers.count, 1);
  EXPECT_EQ(metadata.begins.load(), 1);
  EXPECT_EQ(metadata.ends.load(), 1);
  EXPECT_EQ(metadata.itemsHeld.load(), 0);
  EXPECT_EQ(metadata.valuesHeld.load(), 0);
}

TEST_F(RefreshTest, AClusterGoneFromTheMetadataIsAnInvalidArgument) {
  EXPECT_EQ(lbClusterRefresh(&processor, ctx, cluster), HQ_E_INVALID_ARG);
  std::vector<Logged> logged = messages(runtimeLogger, LB_MSG_REFRESH_91D);
  EXPECT_EQ(logged, (std::vector<Logged>{{LOG_ERROR, u" LS1"}, {LOG_ERROR, u" LS1"}}));
  EXPECT_EQ(errorRecords(LB_MSG_REFRESH_91D), 1u);
  EXPECT_EQ(metadata.ends.load(), 1);
  EXPECT_TRUE(fakeChild.sent().empty());
}

TEST_F(RefreshTest, AReadThatCannotBeginFailsTheRefresh) {
  metadata.beginStatus = HQ_E_NOT_SUPPORTED;
  EXPECT_EQ(lbClusterRefresh(&processor, ctx, cluster), LB_E_REFRESH_FAILED);
  std::vector<Logged> logged = messages(runtimeLogger, LB_MSG_REFRESH_91B);
  EXPECT_EQ(logged, (std::vector<Logged>{{LOG_ERROR, u" LS1 Server Hatcher"},
                                         {LOG_ERROR, u" LS1 Server Hatcher"}}));
  EXPECT_EQ(errorRecords(LB_MSG_REFRESH_91B), 1u);
}

// A refresh only adds: a hatcher the metadata no longer names (its machine gone from the server's
// group, its definition no longer used) stays a peer of the cluster. Its calls are still taken
// as a known peer's, and its link and instances stay, until the cluster is loaded anew.
TEST_F(RefreshTest, APeerTheMetadataNoLongerNamesStaysKnown) {
  LbPeer* child = cluster->children[0];
  model().instance(cluster->servers[0]->bridgeEndpoint, child);
  const std::u16string name(child->name->text(), child->name->units());
  const int32_t peers = cluster->peers.count;
  sameAsTheModel();  // h2 and Hatcher 2 are named nowhere
  EXPECT_EQ(lbClusterRefresh(&processor, ctx, cluster), HQ_OK);
  EXPECT_EQ(lbClusterFindPeer(cluster, name.data(), uint32_t(name.size())), child);
  EXPECT_EQ(cluster->peers.count, peers);
  ASSERT_EQ(cluster->children.count, 1);
  EXPECT_EQ(cluster->children[0], child);
  ASSERT_NE(child->instances, nullptr);
  EXPECT_TRUE(fakeChild.sent().empty());  // nothing new: no REFRESH
}

// A machine added to the server's group, served by a hatcher definition the processor does not
// hold yet: the definition is read by its id, the cluster gains the peer of that hatcher on the
// machine with its instance of the server, the peers it knew stay, and the child is told once.
TEST_F(RefreshTest, ANewMachineOfANewHatcherAddsItsPeerAndTellsTheChild) {
  metadata.addObject(Object{u"LogicalServer", u"LS1", {}, {{u"UsingComponents", {u"SV1"}}}});
  metadata.addObject(Object{u"ServerComponent", u"SV1", {},
                            {{u"SoftwareTrees", {u"T1"}}, {u"UsingComponents", {u"HT1", u"HT3"}}}});
  metadata.addObject(Object{u"Tree", u"T1", {{u"TreeType", u"MachineGroup"}}, {{u"Members", {u"M1", u"M3"}}}});
  metadata.addObject(Object{u"Machine", u"M1", {{u"Name", u"H1"}}, {}});
  metadata.addObject(Object{u"Machine", u"M3", {{u"Name", u"h3"}}, {}});
  metadata.addObject(Object{u"ServerComponent", u"HT1", {}, {}});
  metadata.addObject(Object{u"ServerComponent", u"HT3", {}, {}});
  // The hatcher definition as the metadata server answers a query for it by id.
  metadata.reply({HQ_OK, 0,
                  u"<Objects><ServerComponent Id=\"HT3\" PublicType=\"Hatcher.Rux\" Name=\"Hatcher 3\">"
                  u"<SourceConnections><ObjRef Id=\"CN3\"/></SourceConnections><SoftwareTrees><ObjRef "
                  u"Id=\"TR3\"/></SoftwareTrees></ServerComponent><TCPIPConnection Id=\"CN3\" "
                  u"HostName=\"h3\" Port=\"8561\" ApplicationProtocol=\"LoadBalance\"/><Tree Id=\"TR3\" "
                  u"TreeType=\"MachineGroup\"><Members><ObjRef Id=\"MA3\"/></Members></Tree><Machine "
                  u"Id=\"MA3\" Name=\"h3\"/></Objects>"});
  // The new machine resolves, and the new peer's URI is made by the URI extension.
  LbTestResolver resolver;
  resolver.hosts = {{u"h3", {"127.0.0.3"}}};
  processor.tcp = &resolver;
  processor.uri = static_cast<HqUri*>(kernel.hqExtLoad(u"hqeuri", 6, &sink));
  ASSERT_NE(processor.uri, nullptr);
  std::vector<LbPeer*> before(cluster->peers.begin(), cluster->peers.end());
  EXPECT_EQ(lbClusterRefresh(&processor, ctx, cluster), HQ_OK);
  processor.tcp = nullptr;
  processor.uri->release();
  processor.uri = nullptr;
  EXPECT_EQ(metadata.queries().size(), 1u);  // the new definition only

  ASSERT_EQ(cluster->peers.count, int32_t(before.size()) + 1);
  for (LbPeer* known : before) {
    const RuxString* name = known->name;
    EXPECT_EQ(lbClusterFindPeer(cluster, name->text(), name->units()), known);
  }
  const std::u16string added = u"HT3_@h3";
  LbPeer* peer = lbClusterFindPeer(cluster, added.data(), uint32_t(added.size()));
  ASSERT_NE(peer, nullptr);
  EXPECT_FALSE(peer->isLocal);
  ASSERT_NE(peer->machine, nullptr);
  EXPECT_EQ(std::u16string(peer->machine->name.text, peer->machine->name.length), u"h3");
  LbServer* server = cluster->servers[0];
  EXPECT_EQ(server->machines.count, 2);
  int onPeer = 0;
  for (LbConnInst* instance : server->bridgeEndpoint->instances) onPeer += instance->peer == peer;
  EXPECT_EQ(onPeer, 1);

  std::vector<std::u16string> sent = fakeChild.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(u"<Opcode>21</Opcode>"), std::u16string::npos);
  EXPECT_EQ(metadata.itemsHeld.load(), 0);
  EXPECT_EQ(metadata.valuesHeld.load(), 0);

  // What the refresh made beyond the records the model builder releases goes here.
  for (LbConnInst* instance : server->bridgeEndpoint->instances) {
    if (instance->peer != peer) continue;
    instance->processInstances->release();
    instance->processInstances = nullptr;
    instance->ignoredClients->release();
    instance->ignoredClients = nullptr;
  }
  lbHostRemoveServer(peer->host(), server);  // the new definition's last server: it goes
  processor.machines.remove(peer->machine);
  lbMachineDestroy(peer->machine);
}

using AddClusterTest = ProcessorTest;

TEST_F(AddClusterTest, OnlyAProcessorLoadingByIdAddsAtRunTime) {
  setState(LB_STATE_RUNNING);
  processor->loadMode = LB_LOAD_FROM_XML;
  EXPECT_EQ(processor->lbProcessorAddCluster(nullptr, nullptr), HQ_E_INVALID_ARG);
  EXPECT_EQ(processor->clusters.count, 0);
}

// Every walk of the processor's clusters holds the refresh lock shared; an add grows them under
// that lock held exclusively (and a cluster whose load fails leaves them again), so no walk reads
// the array while it moves. Each walker walks on a thread of its own while clusters are added:
// the timer thread, Ping, a placement's search for its cluster, GetListenPort, GetResponseTime,
// HtcStartServer and a peer's join; the processor's own timer thread walks meanwhile too, and
// its destroy changes the list last. Under ThreadSanitizer a change of the list that no lock
// orders against a walk is a reported race (the destroy's was, before it took the lock); the
// other work of a walk and an add (status posts, events) may order them by chance, so a race
// the detector does not see here is not proven absent.
TEST_F(AddClusterTest, ClustersChangeOnlyWhileNoWalkReadsThem) {
  RecordingMetadata metadata;
  RecordingMetadataContexts contexts{metadata, u"TestRepository"};
  processor->sessionFactory = &contexts;
  processor->loadMode = LB_LOAD_BY_ID;
  setState(LB_STATE_RUNNING);
  FakeHatcher joining;
  using Walk = std::function<void(CallCtx*, RuxString*)>;
  const std::vector<std::pair<const char*, Walk>> walkers = {
      {"timer", [&](CallCtx*, RuxString*) {
         uint64_t nextReset = 0;
         lbTimerWalk(processor, LbSelfTest{}, &nextReset);
       }},
      {"Ping", [&](CallCtx* ctx, RuxString* name) { lbProcessorPing(processor, ctx, name); }},
      {"placement", [&](CallCtx* ctx, RuxString* name) {
         RuxString* server = nullptr;
         RuxString* host = nullptr;
         int32_t port = 0;
         lbProcessorGetRedirectInstance(processor, ctx, name, nullptr, nullptr, &server, &host, &port);
       }},
      {"GetListenPort", [&](CallCtx* ctx, RuxString* name) {
         int32_t port = 0;
         lbProcessorGetListenPort(processor, ctx, name, &port);
       }},
      {"GetResponseTime", [&](CallCtx* ctx, RuxString* name) {
         double milliseconds = 0;
         lbProcessorGetResponseTime(processor, ctx, name, &milliseconds);
       }},
      {"HtcStartServer", [&](CallCtx* ctx, RuxString* name) {
         uint8_t started = 0;
         lbProcessorHtcStartServer(processor, ctx, name, &started);
       }},
      {"join", [&](CallCtx* ctx, RuxString* name) {
         auto* remote = new FakeRemote(&joining, kLbLoadBalanceV2);
         lbProcessorAddLoadBalancer(processor, ctx, name, remote);
         remote->release(ctx, nullptr);
       }},
  };
  std::deque<std::u16string> ids;
  std::deque<LogicalServerDef> defs;
  // A cluster without servers: it is made, and so grows the array, before its load fails and it
  // leaves the array again.
  auto addOne = [&] {
    std::u16string& id = ids.emplace_back(u"LS" + std::u16string(1, char16_t(u'A' + ids.size())));
    metadata.reply({HQ_OK, 0,
                    u"<Objects><LogicalServer Id=\"" + id +
                        u"\" Name=\"Cluster\"><InitProcesses><ObjRef Id=\"T1\"/></InitProcesses>"
                        u"</LogicalServer><Transformation Id=\"T1\" TransformRole=\"Load Balancing\">"
                        u"<Properties><Property PropertyName=\"BalancingAlgorithm\" "
                        u"DefaultValue=\"hqpickrecent\"/></Properties></Transformation></Objects>"});
    LogicalServerDef& def = defs.emplace_back();
    def.id = def.name = id.data();
    def.idLength = def.nameLength = id.size();
    def.usable = def.isLoadBalanced = 1;
    processor->lbProcessorAddCluster(nullptr, &def);
  };
  // One walker at a time, so that the race detector keeps each walker's reads apart from the
  // others' (which the lock orders) when an add writes.
  constexpr int kAdds = 3;
  for (const auto& [what, walk] : walkers) {
    SCOPED_TRACE(what);
    std::atomic<bool> added{false};
    std::atomic<int> walks{0};
    std::thread walker([&, walk = walk] {
      // A context of a factory of the walker's own: what its failed calls record is its alone.
      RecordingMetadata none;
      RecordingMetadataContexts own{none, u""};
      RuxFactoryCell cell{&own, processor->pool};
      BoundCallCtx bound(&cell);
      RuxString* name = nullptr;
      const std::u16string key = u"EP1_!HT1_@h1";
      if (bound.status() == HQ_OK && hqRuxNewString(bound.get(), uint32_t(key.size()), &name) == HQ_OK) {
        std::copy(key.begin(), key.end(), name->text());
        while (!added.load()) {
          walk(bound.get(), name);
          ++walks;
        }
        hqRuxFreeString(bound.get(), name);
      }
      ++walks;  // the adds below never wait for a walker that could not start
    });
    while (walks.load() == 0) std::this_thread::yield();
    for (int i = 0; i < kAdds; ++i) addOne();
    added = true;
    walker.join();
    EXPECT_GT(walks.load(), 1);
  }
  EXPECT_EQ(metadata.queries().size(), ids.size());
  EXPECT_EQ(joining.uses.load(), 0);
  // The clusters go while their definitions and the metadata are still there.
  processor->destroy();
  processor = nullptr;
}

}  // namespace
}  // namespace hq::testing
