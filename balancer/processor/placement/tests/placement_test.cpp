// Where a client goes: GetRedirectInstance (and ByResource) over a cluster decided here, with an
// algorithm that takes the first candidate it is offered (or none), and the requests' edge cases;
// a child asking its parent, and a parent telling the owner of a remote instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/algsupport/data/lb_lists.h"
#include "balancer/algsupport/remote_calls/lb_remote_calls.h"
#include "balancer/algsupport/tests/fake_load_balance.h"
#include "balancer/model/lb_clock.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/placement/lb_placement.h"
#include "balancer/processor/placement/lb_placement_entries.h"
#include "balancer/processor/placement/tests/text_of.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/host_event.h"
#include "runtime/rux/runtime_lock_ops.h"

namespace hq::testing {
namespace {

class FirstChoice final : public LbAlgorithm {
 public:
  explicit FirstChoice(LbProcessor* owner) { processor = owner; }
  void destroy() override {}
  Status chooseConnInst(LbCluster*, LbListNode* candidates, LbConnInst** chosen) override {
    offered.clear();
    for (LbListNode* node = candidates; node; node = node->next)
      offered.push_back(static_cast<LbConnInst*>(node->value));
    *chosen = chooseNone || !candidates ? nullptr : static_cast<LbConnInst*>(candidates->value);
    return HQ_OK;
  }
  std::atomic<bool> chooseNone{false};
  std::vector<LbConnInst*> offered;
};

class PlacementTest : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    processor.state = LB_STATE_RUNNING;
    EventAttrs attrs;
    processor.timerWakeEvent = kernel.hqEventCreate(&attrs, nullptr, "TimerWake");
    definition = model().logicalServer(u"LS1", u"Cluster One");
    cluster = model().cluster(u"LS1", definition, LB_PEER_OBJECT_HATCHER, &algorithm);
    cluster->timeoutMs = 2000;
    h1 = model().machine(u"h1", true);
    h2 = model().machine(u"h2");
    host1 = model().host(u"HT1", u"Hatcher 1", h1, 8561, true);
    host2 = model().host(u"HT2", u"Hatcher 2", h2, 8562);
    peer1 = model().peer(cluster, h1, host1, true);
    peer1->isLocal = 1;
    peer2 = model().peer(cluster, h2, host2);
    s1 = model().server(cluster, u"S1", host1);
    s2 = model().server(cluster, u"S2", host2);
    a = model().instance(model().endpoint(s1, u"EP1", LB_ENDPOINT_BRIDGE, 9001), peer1);
    b = model().instance(model().endpoint(s2, u"EP2", LB_ENDPOINT_BRIDGE, 9002), peer2, LB_INST_RUNNING);
  }
  void TearDown() override {
    for (RuxString* text : made_) hqRuxFreeString(ctx, text);
    processor.timerWakeEvent->release();
    processor.timerWakeEvent = nullptr;
    LbModelTest::TearDown();
  }

  // The request's names as the runtime hands them over.
  RuxArray* names(std::vector<std::u16string> keys) {
    arrays_.push_back({});
    std::vector<RuxString*>& strings = arrays_.back();
    for (const std::u16string& key : keys) strings.push_back(string(key));
    available_ = RuxArray{strings.size(), strings.data(), RUX_ARRAY_STRING};
    return &available_;
  }
  std::u16string key(const LbConnInst* instance) { return textOf(instance->id); }
  // A runtime string freed with the test.
  RuxString* string(std::u16string_view text) {
    RuxString* made = nullptr;
    EXPECT_EQ(hqRuxNewString(ctx, static_cast<uint32_t>(text.size()), &made), HQ_OK);
    std::copy(text.begin(), text.end(), made->text());
    made_.push_back(made);
    return made;
  }

  struct Answer {
    Status status;
    std::u16string serverId, host;
    int32_t port;
  };
  Answer redirect(const char16_t* clusterId, RuxArray* available, const char16_t* resource = nullptr) {
    RuxString* id = nullptr;
    RuxString* host = nullptr;
    int32_t port = -2;
    RuxString* resourceText = resource ? string(resource) : nullptr;
    Status status = lbProcessorGetRedirectInstance(&processor, ctx, string(clusterId),
                                                   resourceText, available, &id, &host, &port);
    Answer answer{status, textOf(id), textOf(host), port};
    if (id) made_.push_back(id);
    if (host) made_.push_back(host);
    return answer;
  }

  FirstChoice algorithm{&processor};
  LogicalServerDef* definition = nullptr;
  LbCluster* cluster = nullptr;
  LbMachine *h1 = nullptr, *h2 = nullptr;
  LbHost *host1 = nullptr, *host2 = nullptr;
  LbPeer *peer1 = nullptr, *peer2 = nullptr;
  LbServer *s1 = nullptr, *s2 = nullptr;
  LbConnInst *a = nullptr, *b = nullptr;

 private:
  std::vector<std::vector<RuxString*>> arrays_;
  RuxArray available_{};
  std::vector<RuxString*> made_;
};

// peer2 joined, speaking version 2 through a recording LoadBalance object.
class JoinedPlacementTest : public PlacementTest {
 protected:
  void SetUp() override {
    PlacementTest::SetUp();
    peer2->remote = &hatcher2;
    peer2->remoteVersion = 2;
    peer2->connState.swap(LB_PEER_NOT_CONNECTED, LB_PEER_CONNECTED);
  }
  void TearDown() override {
    peer2->remote = nullptr;
    cluster->parentPeer = nullptr;
    PlacementTest::TearDown();
  }
  FakeLoadBalance hatcher2{kLbLoadBalanceV2};
};

TEST_F(PlacementTest, AFreeBridgeInstanceIsTakenAndAnswersItsServerHostAndPort) {
  Answer answer = redirect(u"ls1", names({key(a), key(b)}));
  ASSERT_EQ(answer.status, HQ_OK);
  EXPECT_EQ(answer.serverId, u"S1");
  EXPECT_EQ(answer.host, u"h1");
  EXPECT_EQ(answer.port, 9001);
  EXPECT_EQ(a->state, LB_INST_RUNNING);
  EXPECT_EQ(a->pendingClients, 1);
  // Its client expires unless it arrives, as on every kind of instance.
  EXPECT_EQ(a->pendingStampCount, 1u);
  EXPECT_EQ(cluster->waitingClients.get(), 0);
  EXPECT_GE(cluster->totalWaitingTime, 0.0);
  EXPECT_EQ(messages(runtimeLogger, LB_MSG_PLACEMENT_C00), (std::vector<Logged>{{LOG_INFO, u" Cluster One LS1"}}));
  EXPECT_EQ(messages(runtimeLogger, LB_MSG_PLACEMENT_C01),
            (std::vector<Logged>{{LOG_INFO, u" Cluster One LS1 S1 S1 h1 9001"}}));
}

TEST_F(PlacementTest, UnknownClusterOrNameFailsTheWholeRequestAndPlacesNobody) {
  LogicalServerDef* otherDefinition = model().logicalServer(u"LS2", u"Cluster Two");
  LbCluster* other = model().cluster(u"LS2", otherDefinition, LB_PEER_OBJECT_HATCHER, &algorithm);
  LbServer* s3 = model().server(other, u"S3", host1);
  LbPeer* otherPeer = model().peer(other, h1, host1, true);
  LbConnInst* foreign = model().instance(model().endpoint(s3, u"EP3", LB_ENDPOINT_BRIDGE, 9003), otherPeer);
  struct Case {
    const char16_t* cluster;
    std::vector<std::u16string> names;
    std::u16string logged;
  };
  const std::vector<Case> cases = {
      {u"LS9", {key(a)}, u" LS9"},
      {u"LS1", {key(a), key(foreign)}, u" " + key(foreign)},
      {u"LS1", {u"EP1"}, u" EP1"},
  };
  for (const Case& c : cases) {
    runtimeLogger.records.clear();
    ctx->resultCode = 0;
    EXPECT_EQ(redirect(c.cluster, names(c.names)).status, HQ_E_INVALID_ARG) << std::string(c.logged.begin(), c.logged.end());
    EXPECT_EQ(ctx->resultCode, HQ_E_INVALID_ARG);
    EXPECT_EQ(messages(runtimeLogger, LB_MSG_CLUSTER_NOT_FOUND), (std::vector<Logged>{{LOG_ERROR, c.logged}}));
  }
  EXPECT_EQ(a->pendingClients + foreign->pendingClients, 0);
  EXPECT_TRUE(algorithm.offered.empty());
}

// The owner of b is joined, so that b can be told of the client it takes.
TEST_F(JoinedPlacementTest, PausedAndUnreachablePeersArePassedOver) {
  struct Case {
    int64_t paused;
    int64_t unreachable;
    bool offered;
  };
  const std::vector<Case> cases = {{0, 0, true}, {1, 0, false}, {2, 0, false}, {0, 1, false}, {1, 1, false}};
  for (const Case& c : cases) {
    peer1->availability.init(c.paused);
    peer1->unreachable.init(c.unreachable);
    ASSERT_EQ(redirect(u"LS1", names({key(a), key(b)})).status, HQ_OK);
    EXPECT_EQ(algorithm.offered.size(), c.offered ? 2u : 1u) << c.paused << "/" << c.unreachable;
    EXPECT_EQ(algorithm.offered.back(), b);
  }
}

// A candidate passed over between others leaves them in their order, and its line says why.
TEST_F(PlacementTest, ACandidatePassedOverBetweenOthersLeavesTheirOrder) {
  LbConnInst* c = model().instance(model().endpoint(model().server(cluster, u"S3", host1), u"EP3", LB_ENDPOINT_BRIDGE, 9003),
                                   peer1);
  struct Case {
    int64_t paused;
    int64_t unreachable;
    std::u16string why;
  };
  const Case cases[] = {{1, 0, u"paused."}, {0, 1, u"not available."}};
  for (const Case& row : cases) {
    runtimeLogger.records.clear();
    peer2->availability.init(row.paused);
    peer2->unreachable.init(row.unreachable);
    ASSERT_EQ(redirect(u"LS1", names({key(a), key(b), key(c)})).status, HQ_OK);
    EXPECT_EQ(algorithm.offered, (std::vector<LbConnInst*>{a, c}));
    std::vector<std::u16string> lines;
    for (const LogRecord& record : runtimeLogger.records)
      if (record.level == LOG_DEBUG && record.text.starts_with(u"Instance ")) lines.push_back(record.text);
    EXPECT_EQ(lines, std::vector<std::u16string>{u"Instance " + key(b) + u" is not available because peer is currently " +
                                                 row.why});
  }
}

// Only a candidate's own peer passes it over: another peer paused or away leaves the candidates as
// they are, as many as the cluster's peers or fewer.
TEST_F(PlacementTest, AnotherPeerPausedOrAwayLeavesTheCandidatesAsTheyAre) {
  LbConnInst* c = model().instance(model().endpoint(model().server(cluster, u"S3", host1), u"EP3", LB_ENDPOINT_BRIDGE, 9003),
                                   peer1);
  struct Case {
    int64_t paused;
    int64_t unreachable;
    std::vector<LbConnInst*> candidates;
  };
  const Case cases[] = {{1, 0, {a}}, {1, 0, {c, a}}, {0, 1, {a}}, {0, 1, {a, c}}, {0, 0, {c, a}}};
  for (const Case& row : cases) {
    runtimeLogger.records.clear();
    peer2->availability.init(row.paused);
    peer2->unreachable.init(row.unreachable);
    std::vector<std::u16string> keys;
    for (const LbConnInst* candidate : row.candidates) keys.push_back(key(candidate));
    ASSERT_EQ(redirect(u"LS1", names(keys)).status, HQ_OK);
    EXPECT_EQ(algorithm.offered, row.candidates);
    for (const LogRecord& record : runtimeLogger.records) EXPECT_FALSE(record.text.starts_with(u"Instance "));
  }
}

TEST_F(PlacementTest, NoPeerTakingClientsHasNoHostAndCountsAFailedRequest) {
  peer1->availability.init(1);
  peer2->unreachable.init(1);
  EXPECT_EQ(redirect(u"LS1", names({key(a), key(b)})).status, LB_E_NO_HOST_FOR_REQUEST);
  EXPECT_EQ(definition->failedRequests.load(), 1u);
  EXPECT_TRUE(algorithm.offered.empty());
  EXPECT_EQ(messages(runtimeLogger, LB_E_NO_HOST_FOR_REQUEST).size(), 2u);
  EXPECT_EQ(cluster->waitingClients.get(), 0);
}

TEST_F(PlacementTest, AServerClusterFallsBackOnItsLocalPeersFirstInstance) {
  LogicalServerDef* serversOwn = model().logicalServer(u"LS3", u"Servers Own");
  LbCluster* own = model().cluster(u"LS3", serversOwn, LB_PEER_OBJECT_SERVER, &algorithm);
  own->timeoutMs = 2000;
  LbServer* s = model().server(own, u"S5", host1);
  LbPeer* self = model().peer(own, h1, s, true);
  self->availability.init(1);
  LbConnInst* mine = model().instance(model().endpoint(s, u"EP5", LB_ENDPOINT_BRIDGE, 9005), self);
  Answer answer = redirect(u"LS3", names({key(mine)}));
  ASSERT_EQ(answer.status, HQ_OK);
  EXPECT_EQ(answer.serverId, u"S5");
  EXPECT_EQ(algorithm.offered, (std::vector<LbConnInst*>{mine}));
}

TEST_F(PlacementTest, TheListenPortAnswersOnceThenTheEndpointsPort) {
  a->listenPort = 7777;
  EXPECT_EQ(redirect(u"LS1", names({key(a)})).port, 7777);
  EXPECT_EQ(a->listenPort, 0u);
  EXPECT_EQ(redirect(u"LS1", names({key(a)})).port, 9001);
}

// Whatever the instance's kind, a client sent there expires unless it arrives; the timer thread
// is woken for an instance's first pending client only.
TEST_F(PlacementTest, EveryClientGetsItsExpiryAndTheFirstWakesTheTimer) {
  struct Case {
    uint32_t kind;
    bool pooled;
  };
  // Bridge endpoints first: once the cluster has a MultiBridge endpoint, only those are balanced.
  const std::vector<Case> cases = {
      {LB_ENDPOINT_BRIDGE, true}, {LB_ENDPOINT_BRIDGE, false}, {LB_ENDPOINT_MULTIBRIDGE, false}};
  int n = 0;
  for (const Case& c : cases) {
    definition->pooled = c.pooled;
    // A server of its own each: a server has one Bridge endpoint.
    const std::u16string suffix(1, char16_t(u'0' + n++));
    LbServer* server = model().server(cluster, u"ST" + suffix, host1);
    LbConnInst* tracked =
        model().instance(model().endpoint(server, u"EPT" + suffix, c.kind, 9100), peer1, LB_INST_RUNNING);
    for (uint32_t clients = 1; clients <= 2; ++clients) {
      processor.timerWakeEvent->hqEventReset();
      const uint64_t before = lbNowMs();
      ASSERT_EQ(redirect(u"LS1", names({key(tracked)})).status, HQ_OK);
      ASSERT_EQ(tracked->pendingStampCount, clients);
      EXPECT_EQ(processor.timerWakeEvent->isPosted(), clients == 1);
      EXPECT_GE(tracked->pendingStamps[clients - 1], before + 30000);
      EXPECT_LE(tracked->pendingStamps[clients - 1], lbNowMs() + 30000);
    }
  }
}

// A cluster without a time-out gives its client one look, without a wait.
TEST_F(PlacementTest, NoTimeLeftStillGivesTheChoiceItsOneLook) {
  cluster->timeoutMs = 0;
  algorithm.chooseNone = true;
  EXPECT_EQ(redirect(u"LS1", names({key(a)})).status, LB_E_SERVER_UNAVAILABLE);
  bool noted = false;
  for (const LogRecord& record : runtimeLogger.records)
    noted = noted || record.text == u"Client has 0 milliseconds remaining";
  EXPECT_TRUE(noted);
  EXPECT_EQ(messages(runtimeLogger, LB_MSG_PLACEMENT_C17), (std::vector<Logged>{{LOG_INFO, u" Cluster One LS1"}}));
  EXPECT_EQ(cluster->waitingClients.get(), 0);
}

// A client on its own thread (a LoadBalance call, a child's forwarded placement) that finds no
// room waits with the cluster lock gone, so that other clients are placed meanwhile; a free wakes
// it and it is placed, and without one it is refused at its time-out and leaves the wait list.
TEST_F(PlacementTest, AClientWaitingOnItsThreadHoldsNoClusterLock) {
  cluster->timeoutMs = 60000;
  algorithm.chooseNone = true;
  RuxArray* available = names({key(a)});
  Answer answer{};
  std::thread client([&] { answer = redirect(u"LS1", available); });
  while (cluster->waitList.size() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(cluster->lock->hqLockAcquire(1, 0), HQ_OK);
  cluster->lock->hqLockRelease();
  algorithm.chooseNone = false;
  lbClusterCapacityFreed(cluster);
  client.join();
  EXPECT_EQ(answer.status, HQ_OK);
  EXPECT_EQ(answer.port, 9001);

  cluster->timeoutMs = 50;
  algorithm.chooseNone = true;
  const uint64_t before = lbNowMs();
  EXPECT_EQ(redirect(u"LS1", names({key(a)})).status, LB_E_SERVER_UNAVAILABLE);
  EXPECT_GE(lbNowMs() - before, 50u);
  EXPECT_EQ(cluster->waitList.size(), 0u);
  EXPECT_EQ(cluster->timedOutClients.get(), 1);
}

// Counts the wakes of a parked client by reason.
struct CountingWaiter final : LbWaiter {
  void wake(LbWakeReason reason) override { ++(reason == LbWakeReason::FREED ? freed : expired); }
  int freed = 0, expired = 0;
};

// A client that can be parked holds no thread while nothing is free: it is parked with the
// cluster's time-out from its first look, which every later look keeps; a free wakes it and its
// next look places it; once its time is up its look is the final one and refuses it as a wait
// that ran out would.
TEST_F(PlacementTest, AParkableClientIsParkedWokenByAFreeAndRefusedAtItsDeadline) {
  LbListNode* candidates = nullptr;
  ASSERT_EQ(lbalgListAppend(&processor, a, &candidates), HQ_OK);
  CountingWaiter waiter;
  LbClientWait wait{&waiter, 0};
  LbRedirectAnswer answer;
  auto look = [&] { return lbClusterChooseInstance(&processor, nullptr, cluster, nullptr, candidates, &wait, &answer); };

  algorithm.chooseNone = true;
  const uint64_t arrival = lbNowMs();
  EXPECT_EQ(look(), LB_E_WAIT_FOR_CAPACITY);
  const uint64_t deadline = wait.deadline;
  EXPECT_GE(deadline, arrival + 2000);
  EXPECT_EQ(cluster->waitList.size(), 1u);
  EXPECT_EQ(cluster->waitList.nearestDeadline(), deadline);

  lbClusterCapacityFreed(cluster);
  EXPECT_EQ(waiter.freed, 1);
  algorithm.chooseNone = false;
  EXPECT_EQ(look(), HQ_OK);
  EXPECT_EQ(std::u16string(answer.serverId, answer.serverIdLength), u"S1");
  EXPECT_EQ(wait.deadline, deadline);

  algorithm.chooseNone = true;
  EXPECT_EQ(look(), LB_E_WAIT_FOR_CAPACITY);
  kernel.advanceClock(2000);
  cluster->waitList.expire(lbNowMs());
  EXPECT_EQ(waiter.expired, 1);
  EXPECT_EQ(look(), LB_E_SERVER_UNAVAILABLE);
  EXPECT_EQ(cluster->waitList.size(), 0u);
  EXPECT_EQ(cluster->timedOutClients.get(), 1);
  EXPECT_EQ(waiter.freed + waiter.expired, 2);
  lbalgListFree(&processor, candidates);
}

TEST_F(PlacementTest, AChildWhoseParentHasNotJoinedHasNoHost) {
  cluster->parentPeer = peer2;
  EXPECT_EQ(redirect(u"LS1", names({key(a)})).status, LB_E_NO_HOST_FOR_REQUEST);
  EXPECT_TRUE(algorithm.offered.empty());
  cluster->parentPeer = nullptr;
}

// The parent's answer to a placement by names (17) or by resource (19): S2 on H2, port 9100.
void parentChoosesS2(uint16_t index, RuxRemoteValue* values) {
  const size_t out = index == 19 ? 3 : 2;
  values[out].text = u"s2";
  values[out + 1].text = u"H2";
  values[out + 2].i32 = 9100;
}

// A cluster without a time-out gives its clients no deadline: its parent is asked with the
// transport's own bound (0), not a millisecond that would fail the call at once.
TEST_F(JoinedPlacementTest, AClusterWithoutATimeOutAsksItsParentWithTheTransportsBound) {
  cluster->timeoutMs = 0;
  cluster->parentPeer = peer2;
  hatcher2.fill = parentChoosesS2;
  ASSERT_EQ(redirect(u"LS1", names({key(a), key(b)})).status, HQ_OK);
  ASSERT_EQ(hatcher2.calls.size(), 1u);
  EXPECT_EQ(hatcher2.calls[0].timeoutMs, 0u);
}

TEST_F(JoinedPlacementTest, AChildAsksItsParentAndAnswersWithItsOwnRecord) {
  cluster->parentPeer = peer2;
  hatcher2.fill = parentChoosesS2;
  Answer answer = redirect(u"LS1", names({key(a), key(b)}));
  ASSERT_EQ(answer.status, HQ_OK);
  EXPECT_EQ(answer.serverId, u"S2");
  EXPECT_EQ(answer.host, u"h2");
  EXPECT_EQ(answer.port, 9100);
  ASSERT_EQ(hatcher2.calls.size(), 1u);
  EXPECT_EQ(hatcher2.calls[0].index, 17);
  // The parent is asked for no longer than the client has left and the little more the call takes
  // to reach it, since it refuses the client only when that time is up by its own reading.
  EXPECT_GT(hatcher2.calls[0].timeoutMs, LB_PARENT_ANSWER_GRACE_MS);
  EXPECT_LE(hatcher2.calls[0].timeoutMs, cluster->timeoutMs + LB_PARENT_ANSWER_GRACE_MS);
  EXPECT_EQ(hatcher2.calls[0].values[0].text, u"LS1");
  EXPECT_EQ(hatcher2.calls[0].values[1].strings, (std::vector<std::u16string>{key(a), key(b)}));
  EXPECT_TRUE(algorithm.offered.empty());
  // With a resource the parent is asked by resource; a choice none of the candidates matches
  // places nobody.
  EXPECT_EQ(redirect(u"LS1", names({key(a)}), u"Res1").status, LB_E_NO_HOST_FOR_REQUEST);
  EXPECT_EQ(hatcher2.calls[1].index, 19);
  EXPECT_EQ(hatcher2.calls[1].values[1].text, u"Res1");
  // A parent that refuses fails the client and stays the parent.
  hatcher2.answer = SHTC_E_PEER_NOT_AUTHORIZED;
  EXPECT_EQ(redirect(u"LS1", names({key(a)})).status, LB_E_NO_HOST_FOR_REQUEST);
  EXPECT_EQ(peer2->remote, &hatcher2);
}

// The client that finds its parent silent or gone is not lost: the parent is let go at once and
// the client placed in the same request, here by this hatcher, which the search made the parent.
TEST_F(JoinedPlacementTest, AParentThatDoesNotAnswerIsLetGo) {
  for (Status silent : {HQ_E_CLIENT_TIMEOUT, HQ_E_NONE_AVAILABLE}) {
    peer2->remote = &hatcher2;
    peer2->connState.swap(LB_PEER_NOT_CONNECTED, LB_PEER_CONNECTED);
    cluster->parentPeer = peer2;
    hatcher2.answer = silent;
    hatcher2.calls.clear();
    Answer answer = redirect(u"LS1", names({key(a)}));
    EXPECT_FALSE(hatcher2.calls.empty());
    EXPECT_EQ(peer2->remote, nullptr) << std::hex << silent;
    EXPECT_NE(peer2->connState.get(), LB_PEER_CONNECTED);
    EXPECT_EQ(cluster->parentPeer, nullptr) << std::hex << silent;
    EXPECT_EQ(answer.status, HQ_OK) << std::hex << silent;
    EXPECT_EQ(answer.host, u"h1") << std::hex << silent;
  }
}

TEST_F(JoinedPlacementTest, TheParentTellsTheOwnerOfARemoteInstanceFirst) {
  Answer answer = redirect(u"LS1", names({key(b)}));
  ASSERT_EQ(answer.status, HQ_OK);
  EXPECT_EQ(answer.host, u"h2");
  ASSERT_EQ(hatcher2.calls.size(), 1u);
  EXPECT_EQ(hatcher2.calls[0].index, 4);
  EXPECT_GT(hatcher2.calls[0].timeoutMs, 0u);
  EXPECT_LE(hatcher2.calls[0].timeoutMs, cluster->timeoutMs);
  const std::u16string& message = hatcher2.calls[0].values[0].text;
  EXPECT_NE(message.find(key(b)), std::u16string::npos);
  // An owner that cannot be told is let go, and its instances are passed over.
  hatcher2.answer = HQ_E_NONE_AVAILABLE;
  EXPECT_EQ(redirect(u"LS1", names({key(b)})).status, LB_E_NO_HOST_FOR_REQUEST);
  EXPECT_EQ(peer2->remote, nullptr);
  EXPECT_EQ(messages(runtimeLogger, LB_MSG_PEER_CONTACT_LOST).size(), 1u);
}

// The owner of the chosen instance gets a working hatcher's answer time at most; a call that ran
// out of time before that bound (the client's time was short) does not let the owner go, and the
// client counted pending there is refused and counted no more.
TEST_F(JoinedPlacementTest, AnOwnerIsLetGoOnlyWhenItHadAWorkingHatchersAnswerTime) {
  struct Case {
    uint32_t clusterTimeoutMs;
    Status status;
    bool letGo;
  };
  const Case cases[] = {{2000, LB_E_SERVER_UNAVAILABLE, false}, {60000, LB_E_NO_HOST_FOR_REQUEST, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clusterTimeoutMs);
    hatcher2.calls.clear();
    peer2->remote = &hatcher2;
    peer2->connState.swap(LB_PEER_NOT_CONNECTED, LB_PEER_CONNECTED);
    peer2->unreachable.swap(1, 0);
    cluster->timeoutMs = c.clusterTimeoutMs;
    hatcher2.answer = HQ_E_CLIENT_TIMEOUT;
    EXPECT_EQ(redirect(u"LS1", names({key(b)})).status, c.status);
    ASSERT_FALSE(hatcher2.calls.empty());
    EXPECT_LE(hatcher2.calls[0].timeoutMs, 5000u);
    EXPECT_EQ(peer2->remote == nullptr, c.letGo);
    EXPECT_EQ(b->pendingClients, 0);
    EXPECT_EQ(cluster->pendingClients.get(), 0);
  }
}

// A peer that fails while this hatcher places a client is let go under the cluster lock that the
// placement holds, on a thread that is no kernel task, as a listener's thread placing a Bridge
// client is: the disconnect finds the lock its own instead of taking it again, which the lock
// answers by ending the process. Each way a peer fails under the placement: the owner of the
// chosen instance not told of its client, and the owner asked to start a server answering
// neither that nor the ping that follows, which waits no longer than the health check would.
TEST_F(JoinedPlacementTest, APeerFailingUnderThePlacementIsLetGoOnAThreadThatIsNoTask) {
  struct Case {
    const char* path;
    uint32_t kind;
    uint32_t state;
    Status status;
    uint32_t lastCall;  // descriptor index of the last call the peer met
  };
  const Case cases[] = {
      {"owner not told", LB_ENDPOINT_BRIDGE, LB_INST_RUNNING, LB_E_NO_HOST_FOR_REQUEST, 4},
      {"remote start and ping fail", LB_ENDPOINT_MULTIBRIDGE, LB_INST_IDLE, LB_E_LAUNCH_FAILED, 7},
  };
  processor.repairTimeout = 7;
  int n = 0;
  for (const Case& c : cases) {
    hatcher2.calls.clear();
    peer2->remote = &hatcher2;
    peer2->connState.swap(LB_PEER_NOT_CONNECTED, LB_PEER_CONNECTED);
    peer2->unreachable.swap(1, 0);
    cluster->multiBridge = c.kind == LB_ENDPOINT_MULTIBRIDGE;
    hatcher2.answer = HQ_E_NONE_AVAILABLE;
    const std::u16string suffix(1, char16_t(u'0' + n++));
    LbServer* server = model().server(cluster, u"SF" + suffix, host2);
    LbConnInst* remote = model().instance(model().endpoint(server, u"EPF" + suffix, c.kind, 9200), peer2, c.state);
    RuxArray* available = names({key(remote)});
    Answer answer{};
    std::thread listener([&] { answer = redirect(u"LS1", available); });
    listener.join();
    EXPECT_EQ(answer.status, c.status) << c.path;
    EXPECT_EQ(peer2->remote, nullptr) << c.path;
    EXPECT_NE(peer2->connState.get(), LB_PEER_CONNECTED) << c.path;
    EXPECT_EQ(cluster->lockOwner.load(), nullptr) << c.path;
    ASSERT_FALSE(hatcher2.calls.empty()) << c.path;
    EXPECT_EQ(hatcher2.calls.back().index, c.lastCall) << c.path;
    // The owner is told within the client's time, and pinged within the health check's bound.
    const uint32_t bound = c.lastCall == 4 ? cluster->timeoutMs : 7000u;
    EXPECT_GT(hatcher2.calls.back().timeoutMs, 0u) << c.path;
    EXPECT_LE(hatcher2.calls.back().timeoutMs, bound) << c.path;
  }
  cluster->multiBridge = 0;
}

TEST_F(PlacementTest, TheResourceReachesAChooserByRequest) {
  class ByRequest final : public LbAlgorithm {
   public:
    Status chooseConnInstByRequest(LbCluster*, const LbRequestParams* request, LbListNode* candidates,
                                   LbConnInst** chosen) override {
      asked = request ? std::u16string(request->resource, request->resourceLength) : u"(none)";
      *chosen = static_cast<LbConnInst*>(candidates->value);
      return HQ_OK;
    }
    void destroy() override {}
    std::u16string asked;
  } chooser;
  chooser.flags = LBALG_CHOOSE_BY_REQUEST;
  cluster->algorithm = &chooser;
  EXPECT_EQ(redirect(u"LS1", names({key(a)}), u"Res1").status, HQ_OK);
  EXPECT_EQ(chooser.asked, u"Res1");
  EXPECT_EQ(redirect(u"LS1", names({key(a)})).status, HQ_OK);
  EXPECT_EQ(chooser.asked, u"(none)");
  cluster->algorithm = &algorithm;
}

// Placements of one cluster from several threads are serialised by the cluster lock: every client
// is placed and counted once, and nobody is left waiting.
TEST_F(PlacementTest, ConcurrentPlacementsAreEachCountedOnce) {
  constexpr int kThreads = 4;
  constexpr int kEach = 8;
  a->state = LB_INST_RUNNING;
  LbListNode* candidates = nullptr;
  ASSERT_EQ(lbalgListAppend(&processor, a, &candidates), HQ_OK);
  std::vector<std::thread> threads;
  std::atomic<int> placed{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        LbRedirectAnswer answer;
        if (lbClusterChooseInstance(&processor, nullptr, cluster, nullptr, candidates, nullptr, &answer) == HQ_OK &&
            std::u16string(answer.serverId, answer.serverIdLength) == u"S1")
          placed.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  lbalgListFree(&processor, candidates);
  EXPECT_EQ(placed.load(), kThreads * kEach);
  EXPECT_EQ(a->pendingClients, kThreads * kEach);
  EXPECT_EQ(cluster->lockOwner.load(), nullptr);
  EXPECT_GE(cluster->totalWaitingTime, 0.0);
}

}  // namespace
}  // namespace hq::testing
