// The LoadBalance methods beside the redirect: GetListenPort through the core's reconnect listen,
// GetResponseTime through the core's way to a launched server's ServerInformation, and Ping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "balancer/processor/placement/lb_placement_entries.h"
#include "balancer/processor/tests/health_test_doubles.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/host_event.h"
#include "runtime/rux/runtime_lock_ops.h"
#include "runtime/testsupport/fixed_session.h"

namespace hq::testing {
namespace {

constexpr RuxUuid kNoReconnectPorts = ruxUuidFromText("94FFCAE4-B10D-41B6-864B-0F89A515BE74");

// What the core's reconnect listen was asked, and its answer.
std::vector<uint8_t> askedKey;
Status listenAnswer = HQ_OK;

Status reconnectListen(HatcherCallbacks*, CallCtx*, const uint8_t key[16], uint32_t* port) {
  askedKey.assign(key, key + 16);
  if (listenAnswer == HQ_OK) *port = 9555;
  return listenAnswer;
}

// The launched server the core reaches for GetResponseTime, and the core's answer.
FakeHatcher* launched = nullptr;
Status informationAnswer = HQ_OK;

Status serverInformation(HatcherCallbacks*, CallCtx*, const uint8_t key[16], RuxInterface** out) {
  askedKey.assign(key, key + 16);
  *out = informationAnswer == HQ_OK ? new FakeRemote(launched, kLbServerInformationIid) : nullptr;
  return informationAnswer;
}

class PlacementEntriesTest : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    processor.state = LB_STATE_RUNNING;
    EventAttrs attrs;
    processor.timerWakeEvent = kernel.hqEventCreate(&attrs, nullptr, "TimerWake");
    cluster = model().cluster(u"LS1");
    LbMachine* machine = model().machine(u"h1", true);
    LbHost* host = model().host(u"HT1", u"Hatcher 1", machine, 8561, true);
    peer = model().peer(cluster, machine, host, true);
    LbServer* server = model().server(cluster, u"S1", host);
    instance = model().instance(model().endpoint(server, u"EP1", LB_ENDPOINT_BRIDGE, 9001), peer,
                                LB_INST_RUNNING);
    std::memset(instance->uuid, 0x5A, sizeof instance->uuid);
    callbacks.reconnectListen = reconnectListen;
    callbacks.serverInformation = serverInformation;
    launched = &server_;
    informationAnswer = HQ_OK;
    processor.hatcherCallbacks = &callbacks;
    askedKey.clear();
    listenAnswer = HQ_OK;
  }
  void TearDown() override {
    for (RuxString* text : made_) hqRuxFreeString(ctx, text);
    processor.hatcherCallbacks = nullptr;
    processor.timerWakeEvent->release();
    processor.timerWakeEvent = nullptr;
    LbModelTest::TearDown();
  }
  RuxString* string(std::u16string_view text) {
    RuxString* made = nullptr;
    EXPECT_EQ(hqRuxNewString(ctx, static_cast<uint32_t>(text.size()), &made), HQ_OK);
    std::copy(text.begin(), text.end(), made->text());
    made_.push_back(made);
    return made;
  }
  RuxString* key() { return string(std::u16string_view(instance->id->text(), instance->id->units())); }
  bool raisedNoPorts() const {
    return std::memcmp(ctx->exceptionRecord, kNoReconnectPorts.bytes, 16) == 0 && ctx->resultCode == 0xFFFFFFFFu;
  }

  HatcherCallbacks callbacks{};
  FakeHatcher server_;
  LbCluster* cluster = nullptr;
  LbPeer* peer = nullptr;
  LbConnInst* instance = nullptr;

 private:
  std::vector<RuxString*> made_;
};

TEST_F(PlacementEntriesTest, ListenPortOfARunningInstanceComesFromTheCore) {
  int32_t port = 0;
  ASSERT_EQ(lbProcessorGetListenPort(&processor, ctx, key(), &port), HQ_OK);
  EXPECT_EQ(port, 9555);
  EXPECT_EQ(askedKey, std::vector<uint8_t>(16, 0x5A));

  listenAnswer = HQ_E_LB_SERVER_IN_USE;
  EXPECT_EQ(lbProcessorGetListenPort(&processor, ctx, key(), &port), HQ_E_LB_SERVER_IN_USE);
  EXPECT_EQ(ctx->resultCode, HQ_E_LB_SERVER_IN_USE);

  processor.hatcherCallbacks = nullptr;
  EXPECT_EQ(lbProcessorGetListenPort(&processor, ctx, key(), &port), HQ_E_NOT_SUPPORTED);
}

TEST_F(PlacementEntriesTest, NoListenPortForAnInstanceUnknownOrNotRunningRaisesTheException) {
  struct Case {
    const char* what;
    std::u16string name;
    uint32_t state;
    uint32_t loggedId;
  };
  const std::vector<Case> cases = {
      {"unknown", u"EP9_!HT1_@h1", LB_INST_RUNNING, LB_MSG_CLUSTER_NOT_FOUND},
      {"idle", u"", LB_INST_IDLE, LB_MSG_INSTANCE_NOT_RUNNING},
      {"failed", u"", LB_INST_FAILED, LB_MSG_INSTANCE_NOT_RUNNING},
      {"stopping", u"", LB_INST_STOPPING, LB_MSG_INSTANCE_NOT_RUNNING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    instance->state = c.state;
    ctx->resultCode = 0;
    std::memset(ctx->exceptionRecord, 0, sizeof ctx->exceptionRecord);
    runtimeLogger.records.clear();
    int32_t port = 0;
    RuxString* name = c.name.empty() ? key() : string(c.name);
    // The answer is the raise's (the test context's own); the exception is in the context.
    lbProcessorGetListenPort(&processor, ctx, name, &port);
    EXPECT_EQ(port, -1);
    EXPECT_TRUE(raisedNoPorts());
    EXPECT_EQ(messages(runtimeLogger, c.loggedId).size(), 1u);
    EXPECT_TRUE(askedKey.empty());
  }
}

TEST_F(PlacementEntriesTest, ResponseTimeAnswers) {
  struct Case {
    const char* what;
    uint32_t processorState;
    bool known;
    uint32_t instanceState;
    Status status;
  };
  const std::vector<Case> cases = {
      {"not running: no calls", LB_STATE_RUNNING, true, LB_INST_IDLE, HQ_OK},
      {"unknown instance", LB_STATE_RUNNING, false, LB_INST_RUNNING, HQ_E_INVALID_ARG},
      {"processor stopped", LB_STATE_STOPPED, true, LB_INST_RUNNING, LB_E_STATE_STOPPED},
      {"processor stopping", LB_STATE_STOPPING, true, LB_INST_RUNNING, LB_E_STATE_STOPPING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    processor.state = c.processorState;
    instance->state = c.instanceState;
    ctx->resultCode = 0;
    double milliseconds = -1;
    EXPECT_EQ(lbProcessorGetResponseTime(&processor, ctx, c.known ? key() : string(u"EP9_!HT1_@h1"), &milliseconds),
              c.status);
    EXPECT_EQ(milliseconds, 0.0);
    EXPECT_EQ(ctx->resultCode, c.status);
  }
}

// A running instance's server is asked by its key for its calls and the seconds they took.
TEST_F(PlacementEntriesTest, ResponseTimeOfARunningInstanceIsItsServersMeanCallTime) {
  struct Case {
    const char* what;
    Status core;  // the core's answer
    std::u16string calls;
    std::u16string seconds;
    bool local;
    Status status;
    double milliseconds;
  };
  const std::vector<Case> cases = {
      {"four calls in ten milliseconds", HQ_OK, u"4", u"0.010000", true, HQ_OK, 2.5},
      {"no call yet", HQ_OK, u"0", u"0.000000", true, HQ_OK, 0.0},
      {"whole seconds", HQ_OK, u"2", u"3", true, HQ_OK, 1500.0},
      {"a server that did not register", HQ_E_NOT_SUPPORTED, u"", u"", true, HQ_E_NOT_SUPPORTED, 0.0},
      {"an unknown server", SHTC_E_SERVER_NOT_FOUND, u"", u"", true, SHTC_E_SERVER_NOT_FOUND, 0.0},
      {"figures that are no numbers", HQ_OK, u"-1", u"0.5", true, HQ_E_PEER_CALL_FAILED, 0.0},
      {"a fraction past nanoseconds", HQ_OK, u"1", u"0.0000000001", true, HQ_E_PEER_CALL_FAILED, 0.0},
      {"an instance of another hatcher", HQ_OK, u"4", u"0.010000", false, LB_E_NO_INTERFACE, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    informationAnswer = c.core;
    server_.itemValues = {{u"Rux.Calls", c.calls}, {u"Rux.CallTime", c.seconds}};
    peer->isLocal = c.local ? 1 : 0;
    askedKey.clear();
    ctx->resultCode = 0;
    double milliseconds = -1;
    EXPECT_EQ(lbProcessorGetResponseTime(&processor, ctx, key(), &milliseconds), c.status);
    EXPECT_DOUBLE_EQ(milliseconds, c.milliseconds);
    EXPECT_EQ(ctx->resultCode, c.status);
    EXPECT_EQ(askedKey, c.local ? std::vector<uint8_t>(16, 0x5A) : std::vector<uint8_t>());
    // The connecting mark is cleared once the server was reached, and stays after a failure.
    EXPECT_EQ(instance->connecting, c.local && c.core != HQ_OK ? 1 : 0);
    instance->connecting = 0;
  }
  EXPECT_EQ(server_.uses.load(), 0);
  peer->isLocal = 1;
  processor.hatcherCallbacks = nullptr;
  double milliseconds = -1;
  EXPECT_EQ(lbProcessorGetResponseTime(&processor, ctx, key(), &milliseconds), HQ_E_NOT_SUPPORTED);
}

// A remote caller must be a peer of the instance's cluster or an administrator of the hatcher.
TEST_F(PlacementEntriesTest, ResponseTimeIsForPeersAndAdministrators) {
  server_.itemValues = {{u"Rux.Calls", u"1"}, {u"Rux.CallTime", u"0.002000"}};
  std::u16string account = u"hqpeer";
  cluster->userId = {account.data(), account.size()};
  processor.checkPeerIdentity = 1;
  struct Case {
    const char* what;
    std::u16string user;
    uint8_t administrator;
    Status status;
  };
  const std::vector<Case> cases = {
      {"the cluster's peer", u"hqpeer", 0, HQ_OK},
      {"an administrator", u"alice", 1, HQ_OK},
      {"neither", u"mallory", 0, SHTC_E_PEER_NOT_AUTHORIZED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FixedSession session(c.user, c.administrator);
    CallCtx call = *ctx;
    call.connectionId = 7;
    call.session = &session;
    call.resultCode = 0;
    double milliseconds = -1;
    askedKey.clear();
    EXPECT_EQ(lbProcessorGetResponseTime(&processor, &call, key(), &milliseconds), c.status);
    EXPECT_EQ(call.resultCode, c.status);
    EXPECT_DOUBLE_EQ(milliseconds, c.status == HQ_OK ? 2.0 : 0.0);
    EXPECT_EQ(askedKey.empty(), c.status != HQ_OK);
  }
  cluster->userId = {};
}

TEST_F(PlacementEntriesTest, PingWithAnUnknownIdStillWakesTheTimer) {
  ASSERT_EQ(lbProcessorPing(&processor, ctx, string(u"HT9_@h9")), HQ_OK);
  EXPECT_TRUE(processor.timerWakeEvent->isPosted());
  EXPECT_EQ(cluster->holds.get(), 0);
  EXPECT_EQ(messages(runtimeLogger, LB_MSG_LOOKUP_C0A), (std::vector<Logged>{{LOG_DEBUG, u" HT9_@h9"}}));
}

TEST_F(PlacementEntriesTest, PingOfAKnownPeerQueuesItsReconnect) {
  // Without a worker pool the queue refuses: the peer was found and its item offered, under its
  // name in any case.
  EXPECT_EQ(lbProcessorPing(&processor, ctx, string(u"ht1_@H1")), HQ_E_POOL_SHUT_DOWN);
  EXPECT_FALSE(processor.timerWakeEvent->isPosted());
  EXPECT_EQ(cluster->holds.get(), 0);
}

TEST_F(PlacementEntriesTest, PingOfAPeerThatWasLetGoAsksForAHealthCheck) {
  LbMachine* other = model().machine(u"h2");
  model().peer(cluster, other, model().host(u"HT2", u"Hatcher 2", other));
  // This hatcher itself is nothing new.
  EXPECT_EQ(lbProcessorPing(&processor, ctx, string(u"HT1_@h1")), HQ_E_POOL_SHUT_DOWN);
  EXPECT_EQ(cluster->healthCheckRequest.get(), 0);
  EXPECT_EQ(lbProcessorPing(&processor, ctx, string(u"HT2_@h2")), HQ_E_POOL_SHUT_DOWN);
  EXPECT_EQ(cluster->healthCheckRequest.get(), 1);
}

TEST_F(PlacementEntriesTest, PingWhileNotRunningIsRefused) {
  processor.state = LB_STATE_STOPPING;
  EXPECT_EQ(lbProcessorPing(&processor, ctx, string(u"HT1_@h1")), LB_E_STATE_STOPPING);
  EXPECT_EQ(ctx->resultCode, LB_E_STATE_STOPPING);
  EXPECT_FALSE(processor.timerWakeEvent->isPosted());
}

}  // namespace
}  // namespace hq::testing
