// The LoadBalance methods against a recording processor: each reaches its entry with the caller's
// arguments while the configuration lock is held, and answers the processor's status unchanged;
// without a processor, without a configuration or during a refresh they fail at once; the two
// reserved methods never reach the processor. GetRunningInstances asks the named cluster.
#include <gtest/gtest.h>

#include <functional>

#include "hatcher/core/balancing/lb_forwarders.h"
#include "hatcher/core/tests/admin_fixture.h"

namespace hq::testing {
namespace {

// Runs the load-balance entries from one table, so the same calls serve the forwarding,
// reserved-method and refusal tests. Each row of methods() calls one entry with fixed arguments
// and gives the text that the recording processor must log for it; a row with a null text must not
// get that far. Results land in the fixture's members, which clear() leaves alone so they can be
// checked once the loops are done. GetRunningInstances has its own fixture further down, because
// its answer comes from the cluster of a logical server and not from the processor.
class LbForwardersTest : public AdminFixture {
 protected:
  struct Method {
    const char* name;
    std::function<Status()> call;
    const char* reaches;  // the processor's call, or null: not forwarded
  };

  // Every LoadBalance method, called as a peer calls it.
  std::vector<Method> methods() {
    // The lambdas capture only this, and their argument strings are made when a row is called, not
    // when the table is built. A rebuilt table therefore still writes to the same output members.
    return {
        {"AddLoadBalancer", [this] { return shtcLbAddLoadBalancer(&component, &ctx, &peer_); },
         "addLoadBalancer (null) peer"},
        {"AddLoadBalancer_2",
         [this] { return shtcLbAddClusterLoadBalancer(&component, &ctx, text(u"C1"), &peer_); },
         "addLoadBalancer C1 peer"},
        {"ServerChanged", [this] { return shtcLbServerChanged(&component, &ctx, text(u"<x/>")); },
         "serverChanged <x/>"},
        {"Ping", [this] { return shtcLbPing(&component, &ctx, text(u"H2")); }, "ping H2"},
        {"HtcStartServer",
         [this] { return shtcLbHtcStartServer(&component, &ctx, text(u"S1"), 8591, &active_, &uuid_); },
         "htcStartServer S1"},
        {"GetResponseTime", [this] { return shtcLbGetResponseTime(&component, &ctx, text(u"K9"), &time_); },
         "getResponseTime K9"},
        {"GetRedirectInstance",
         [this] {
           return shtcLbGetRedirectInstance(&component, &ctx, text(u"C1"), &available_, &serverId_, &host_,
                                            &port_);
         },
         "getRedirectInstance C1 0"},
        {"GetListenPort", [this] { return shtcLbGetListenPort(&component, &ctx, text(u"I3"), &port_); },
         "getListenPort I3"},
        {"GetRedirectInstanceByResource",
         [this] {
           return shtcLbGetRedirectInstanceByResource(&component, &ctx, text(u"C1"), text(u"R"), &available_,
                                                      &serverId_, &host_, &port_);
         },
         "getRedirectInstanceByResource C1 R 0"},
        {"GetServerProperties", [this] { return shtcLbGetServerProperties(&component, &ctx, &serverId_); },
         nullptr},
        {"LBInfoChanged",
         [this] { return shtcLbInfoChanged(&component, &ctx, text(u"S1"), 7, text(u"hint")); }, nullptr},
    };
  }
  void SetUp() override {
    AdminFixture::SetUp();
    // The two add rows pass this same pointer, and their expected texts end in "peer", so the
    // recorder has to know which object that is.
    processor.peer = &peer_;
    available_.type = RUX_ARRAY_STRING;
  }
  // Wipes what one call can leave behind, so that the next row is judged on its own log, posts and
  // result code. The processor's answer and the output members are kept.
  void clear() {
    processor.log.clear();
    clientSink.posts.clear();
    sink.posts.clear();
    ctx.resultCode = 0;
  }

  // The peer is a member of the fixture, so its lifetime does not depend on references: both calls
  // succeed without counting and leave the count argument unwritten.
  struct Peer final : RuxInterface {
    Status addRef(CallCtx*, uint32_t*) override { return HQ_OK; }
    Status release(CallCtx*, uint32_t*) override { return HQ_OK; }
  } peer_;
  // The starting values of these outputs differ from those checked after forwarding (0 against 1
  // here, -1 against 4444 for the port), so a passing check proves that a value was written.
  uint8_t active_ = 0;
  RuxUuid uuid_{};
  double time_ = 0;
  RuxArray available_{};
  RuxString* serverId_ = nullptr;
  RuxString* host_ = nullptr;
  int32_t port_ = -1;
};

TEST_F(LbForwardersTest, EachMethodReachesItsEntryUnderTheLockAndAnswersItsStatusUnchanged) {
  // A processor's failure, and the -1 of an exception it raised, come back as they are.
  for (Status answer : {Status(HQ_OK), Status(LB_E_STATE_2), Status(0xffffffff)}) {
    processor.answer = answer;
    for (const Method& method : methods()) {
      if (!method.reaches) continue;
      SCOPED_TRACE(method.name);
      clear();
      EXPECT_EQ(method.call(), answer);
      // The whole list is compared, so a second call to the processor fails the test just as a
      // wrong argument does.
      EXPECT_EQ(processor.log.calls(), std::vector<std::string>{method.reaches});
      EXPECT_TRUE(clientSink.posts.empty() && sink.posts.empty()) << "the forwarder reports nothing itself";
      // With LB_E_STATE_2 as the answer, for example, the method returns that status while the
      // context still shows 0. A refusal, by contrast, sets both.
      EXPECT_EQ(ctx.resultCode, 0u) << "the forwarder does not fail the call itself";
    }
  }
  EXPECT_TRUE(processor.lockHeldThroughout);
  // The processor's outputs reach the caller's locations.
  EXPECT_EQ(active_, 1);
  EXPECT_EQ(uuid_.bytes[0], 0xAB);
  EXPECT_EQ(time_, 0.25);
  // Several rows pass port_, so this sees the value left by the last one that wrote it.
  EXPECT_EQ(port_, 4444);
}

TEST_F(LbForwardersTest, HtcStartServerDropsThePort) {
  // The three ports must all give the same logged call and HQ_OK, so neither 0 nor -1 is refused
  // on the way.
  for (int32_t port : {0, 8591, -1}) {
    clear();
    EXPECT_EQ(shtcLbHtcStartServer(&component, &ctx, text(u"S1"), port, &active_, &uuid_), HQ_OK);
    EXPECT_EQ(processor.log.calls(), std::vector<std::string>{"htcStartServer S1"});
  }
}

// The processor is in place here, so the refusal comes from the method itself. It shows in three
// places: the returned status, the context's result code and one post to the client's sink.
TEST_F(LbForwardersTest, TheReservedMethodsAreRefusedWhileAProcessorRuns) {
  for (const Method& method : methods()) {
    if (method.reaches) continue;
    SCOPED_TRACE(method.name);
    clear();
    EXPECT_EQ(method.call(), HQ_E_NOT_SUPPORTED);
    EXPECT_EQ(ctx.resultCode, HQ_E_NOT_SUPPORTED);
    // An assertion that ends the test, since the next lines read posts[0].
    ASSERT_EQ(clientSink.posts.size(), 1u);
    EXPECT_EQ(clientSink.posts[0].msgId, HQ_E_NOT_SUPPORTED);
    EXPECT_EQ(clientSink.posts[0].severity, HQ_SEV_ERROR);
    EXPECT_TRUE(processor.log.calls().empty());
  }
}

// Each refusal fails the call once, with the status posted at severity 4 to the sink named.
TEST_F(LbForwardersTest, WithoutProcessorOrConfigurationOrDuringARefreshEveryMethodFailsAtOnce) {
  // One missing prerequisite: arrange brings it about and undo restores it, so that the following
  // case fails for its own reason alone. The sink differs too: a missing processor is posted to
  // the client's sink, the two configuration cases to the hatcher's.
  struct Case {
    const char* what;
    std::function<void()> arrange, undo;
    Status status;
    RecordingSink* postedTo;
  } const cases[] = {
      {"no processor", [this] { config.processor = nullptr; }, [this] { config.processor = &processor; },
       SHTC_E_NO_LB_PROCESSOR, &clientSink},
      {"no configuration", [this] { state.config = nullptr; }, [this] { state.config = &config; },
       SHTC_E_SERVER_UNKNOWN, &sink},
      {"a refresh holds the lock", [this] { state.configLock->hqLockAcquire(1, 1); },
       [this] { state.configLock->hqLockRelease(); }, SHTC_E_SERVER_UNKNOWN, &sink},
  };
  for (const Case& c : cases) {
    c.arrange();
    // The reserved rows are not skipped here. Without a processor they answer
    // SHTC_E_NO_LB_PROCESSOR instead of HQ_E_NOT_SUPPORTED, so the prerequisites must be checked
    // before the method is refused as reserved.
    for (const Method& method : methods()) {
      SCOPED_TRACE(std::string(c.what) + ": " + method.name);
      clear();
      EXPECT_EQ(method.call(), c.status);
      EXPECT_EQ(ctx.resultCode, c.status);
      ASSERT_EQ(c.postedTo->posts.size(), 1u);
      EXPECT_EQ(c.postedTo->posts[0].msgId, c.status);
      EXPECT_EQ(c.postedTo->posts[0].severity, HQ_SEV_ERROR);
    }
    // The load-balance id is refused the same way.
    clear();
    RuxString* id = nullptr;
    EXPECT_EQ(shtcLbGetLoadBalanceId(&component, &ctx, &id), c.status);
    EXPECT_EQ(id, nullptr);
    c.undo();
    EXPECT_TRUE(processor.log.calls().empty());
  }
  // Nothing was left held.
  ASSERT_EQ(state.configLock->hqLockAcquire(1, 0), HQ_OK);
  state.configLock->hqLockRelease();
}

TEST_F(LbForwardersTest, TheLoadBalanceIdIsACopyOfTheProcessors) {
  processor.loadBalanceId = text(u"lb-7");
  RuxString* id = nullptr;
  ASSERT_EQ(shtcLbGetLoadBalanceId(&component, &ctx, &id), HQ_OK);
  ASSERT_NE(id, nullptr);
  EXPECT_NE(id, processor.loadBalanceId);
  EXPECT_EQ(narrow(id), "lb-7");
  // Writing to the returned text and reading the processor's again shows that the two share no
  // storage, which different pointers alone would not prove.
  id->text()[0] = u'X';
  EXPECT_EQ(narrow(processor.loadBalanceId), "lb-7");
  // The copy belongs to the caller, who frees it through the context it was made with.
  ctx.ctxOps->freeString(&ctx, 1, id);
}

// Two logical servers share one recording cluster and differ in whether they are load-balanced, so
// a call logged by the cluster shows that the lookup let the name through.
class GetRunningInstancesTest : public AdminFixture {
 protected:
  void SetUp() override {
    AdminFixture::SetUp();
    sales_.name = const_cast<char16_t*>(u"Sales");
    sales_.nameLength = 5;
    sales_.id = const_cast<char16_t*>(u"A5.SALES");
    sales_.idLength = 8;
    sales_.isLoadBalanced = 1;
    sales_.cluster = &cluster_;
    plain_.name = const_cast<char16_t*>(u"Plain");
    plain_.nameLength = 5;
    plain_.cluster = &cluster_;  // never asked: the logical server is not load-balanced
    cluster_.log = &calls_;
    setLogicalServers({&plain_, &sales_});
  }
  Status run(const char16_t* name) {
    // Clears the logs and the result code before each call, so that each check sees one run only.
    calls_.clear();
    ctx.resultCode = 0;
    logger.records.clear();
    methodLogger.records.clear();
    return shtcLbGetRunningInstances(&component, &ctx, text(name), &running_, &uuids_);
  }

  LogicalServerDef sales_{};
  LogicalServerDef plain_{};
  RecordingCluster cluster_{"C"};
  CallLog calls_;
  RuxArray* running_ = nullptr;
  RuxArray* uuids_ = nullptr;
};

TEST_F(GetRunningInstancesTest, TheClusterOfANameOrIdAnswersThroughItsAdapter) {
  // The lower-case names must match "Sales" by name and "A5.SALES" by id, so the lookup ignores
  // case in both.
  for (const char16_t* name : {u"sales", u"a5.sales"}) {
    EXPECT_EQ(run(name), HQ_OK);
    EXPECT_EQ(calls_.calls(), (std::vector<std::string>{"adapter C for Sales", "running C", "release C"}));
    // The recorder answers with its own address in both outputs. It serves only as a mark to
    // compare and is no real array.
    EXPECT_EQ(running_, reinterpret_cast<RuxArray*>(&cluster_));
    EXPECT_EQ(uuids_, reinterpret_cast<RuxArray*>(&cluster_));
    EXPECT_TRUE(logger.records.empty() && methodLogger.records.empty());
  }
}

// What stops the lookup is logged on the hatcher's logger and on the method's, and fails the call;
// a failure of the cluster's is the method's alone. No cluster is asked before it is found.
TEST_F(GetRunningInstancesTest, FailuresAreLoggedAndFailTheCall) {
  struct Case {
    const char* what;
    const char16_t* name;
    std::function<void()> arrange, undo;
    Status status;
    bool onHatcherLogger;
    std::vector<std::string> calls;
  } const cases[] = {
      {"not load-balanced", u"Plain", [] {}, [] {}, HQ_E_CLUSTER_UNAVAILABLE, true, {}},
      {"unknown", u"Nobody", [] {}, [] {}, SHTC_E_CLUSTER_NOT_FOUND, true, {}},
      {"no configuration", u"Sales", [this] { state.config = nullptr; }, [this] { state.config = &config; },
       SHTC_E_CONFIG_BUSY, true, {}},
      {"a refresh holds the lock", u"Sales", [this] { state.configLock->hqLockAcquire(1, 1); },
       [this] { state.configLock->hqLockRelease(); }, SHTC_E_CONFIG_BUSY, true, {}},
      {"no adapter", u"Sales", [this] { cluster_.adapterMade = LB_E_STATE_2; },
       [this] { cluster_.adapterMade = HQ_OK; }, LB_E_STATE_2, false, {"adapter C for Sales"}},
      {"the adapter fails", u"Sales", [this] { cluster_.adapterAnswer = LB_E_STATE_STOPPED; },
       [this] { cluster_.adapterAnswer = HQ_OK; }, LB_E_STATE_STOPPED, false,
       {"adapter C for Sales", "running C", "release C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    EXPECT_EQ(run(c.name), c.status);
    // Undone before the checks, which need only what the run recorded; the lock or configuration
    // is then back whatever they find.
    c.undo();
    EXPECT_EQ(ctx.resultCode, c.status);
    // An adapter that was made is released even when its query fails; one that could not be made
    // leaves neither a query nor a release.
    EXPECT_EQ(calls_.calls(), c.calls);
    EXPECT_TRUE(loggedOn(methodLogger, c.status));
    // Compared both ways: a failure of the cluster's must be absent from the hatcher's logger, not
    // merely present on the method's.
    EXPECT_EQ(loggedOn(logger, c.status), c.onHatcherLogger);
  }
}

}  // namespace
}  // namespace hq::testing
