#include "platform/rux/transport/remote_connection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/rux/transport/tests/session_fixture.h"
#include "runtime/testsupport/eventually.h"

namespace hq::transport {
namespace {

using namespace testing;
using namespace std::chrono_literals;

class Sessions : public ::testing::Test {
 protected:
  void SetUp() override {
    pair_ = openPair(endpointFor(adder_), PlainHello());
    ASSERT_EQ(pair_.serverStatus, HQ_OK);
    ASSERT_EQ(pair_.clientStatus, HQ_OK);
  }
  void TearDown() override { adder_->latch.open(); }

  std::shared_ptr<Adder> adder_ = makeAdder();
  SessionPair pair_;
};

TEST_F(Sessions, TheWelcomeNamesTheRootAndTheTransportNamesTheCaller) {
  EXPECT_EQ(pair_.root.iid, kAdderIid);
  EXPECT_NE(pair_.root.exportId, 0u);
  EXPECT_EQ(pair_.peer.uid, std::optional<uid_t>(::geteuid()));
  EXPECT_EQ(pair_.peer.clientHost, u"test");
  EXPECT_EQ(pair_.server->exportCount(), 1u);
}

TEST_F(Sessions, CallsCarryOutputsExceptionsAndRefusals) {
  wire::Reply reply;
  ASSERT_EQ(pair_.client->call(pair_.root, 0, addArgs(40, 2), &reply), HQ_OK);
  EXPECT_EQ(reply.status, 0u);
  ASSERT_EQ(reply.outputs.size(), 1u);
  EXPECT_EQ(std::get<int32_t>(reply.outputs[0].data), 42);

  wire::Reply raised;
  ASSERT_EQ(pair_.client->call(pair_.root, 1, {}, &raised), HQ_OK);
  EXPECT_EQ(raised.status, wire::kExceptionStatus);
  EXPECT_EQ(raised.exceptionId, kExceptionId);
  EXPECT_EQ(raised.exceptionCode, 0x8004700au);
  EXPECT_EQ(raised.exceptionText, std::optional<std::u16string>(u"no port"));

  wire::Reply refused;
  EXPECT_EQ(pair_.client->call(pair_.root, 9, {}, &refused), HQ_E_RUX_NO_METHOD);
  EXPECT_EQ(pair_.client->call(pair_.root, 0, {}, &refused), HQ_E_RUX_VALUE_KIND);
}

TEST_F(Sessions, QueriesHandOutReferencesThatCountTheirUses) {
  wire::WireRef again;
  ASSERT_EQ(pair_.client->query(pair_.root, kAdderIid, &again), HQ_OK);
  EXPECT_EQ(again.exportId, pair_.root.exportId);  // the same reference, one more use
  wire::WireRef none;
  EXPECT_EQ(pair_.client->query(pair_.root, kBouncerIid, &none), HQ_E_RUX_NO_INTERFACE);

  ASSERT_EQ(pair_.client->release(again), HQ_OK);
  wire::Reply reply;
  EXPECT_EQ(pair_.client->call(pair_.root, 0, addArgs(1, 1), &reply), HQ_OK);
  ASSERT_EQ(pair_.client->release(pair_.root), HQ_OK);
  EXPECT_EQ(pair_.client->call(pair_.root, 0, addArgs(1, 1), &reply), HQ_E_RUX_UNKNOWN_EXPORT);
  EXPECT_EQ(pair_.server->exportCount(), 0u);
}

TEST_F(Sessions, ACallPastItsTimeOutFailsAndItsLateReplyIsDropped) {
  wire::Reply reply;
  EXPECT_EQ(pair_.client->call(pair_.root, 2, {}, &reply, 50ms), HQ_E_TIMEOUT);
  adder_->latch.open();
  ASSERT_EQ(pair_.client->call(pair_.root, 0, addArgs(2, 3), &reply), HQ_OK);
  EXPECT_EQ(std::get<int32_t>(reply.outputs[0].data), 5);
}

// A call that comes alone runs on the thread that read it; while it waits, the frames after it
// (here the one call that ends its wait) are read by another.
TEST_F(Sessions, ACallThatWaitsLeavesTheFramesAfterItToAnotherThread) {
  std::promise<Status> waited;
  ASSERT_EQ(pair_.client->callAsync(pair_.root, 2, {},
                                    [&](Status status, wire::Reply) { waited.set_value(status); }),
            HQ_OK);
  adder_->latch.waitForWaiter();
  wire::Reply reply;
  ASSERT_EQ(pair_.client->call(pair_.root, 3, {}, &reply, 10s), HQ_OK);
  std::future<Status> answer = waited.get_future();
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answer.get(), HQ_OK);
  // Both ended: the reading went on, and goes on.
  ASSERT_EQ(pair_.client->call(pair_.root, 0, addArgs(2, 3), &reply), HQ_OK);
  EXPECT_EQ(std::get<int32_t>(reply.outputs[0].data), 5);
}

TEST_F(Sessions, ClosingFailsWaitingCallsAndDropsThePeersUses) {
  auto waiting = std::async(std::launch::async, [&] {
    wire::Reply reply;
    return pair_.client->call(pair_.root, 2, {}, &reply);
  });
  adder_->latch.waitForWaiter();
  std::thread closer([&] { pair_.client->close(); });
  EXPECT_EQ(waiting.get(), HQ_E_CLOSED);
  closer.join();
  adder_->latch.open();
  for (int i = 0; i < 500 && pair_.server->ended() == HQ_OK; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pair_.server->ended(), HQ_E_CLOSED);
  EXPECT_EQ(pair_.server->exportCount(), 0u);
  wire::Reply reply;
  EXPECT_EQ(pair_.client->call(pair_.root, 0, addArgs(1, 1), &reply), HQ_E_CLOSED);
}

// A thread's last sends come after its thread-locals made later have gone: a release from a
// thread-local's destructor (or, on the main thread, from an exit handler) still goes out whole.
struct ReleasesAtThreadEnd {
  RemoteConnection* connection = nullptr;
  wire::WireRef ref;
  ~ReleasesAtThreadEnd() {
    if (connection) connection->release(ref);
  }
};

TEST_F(Sessions, AReleaseSentAsItsThreadEndsGoesOut) {
  std::thread([&] {
    thread_local ReleasesAtThreadEnd atEnd;
    atEnd.ref = pair_.root;
    atEnd.connection = pair_.client.get();
    wire::Reply reply;  // a call after it, so that whatever the call keeps per thread ends first
    EXPECT_EQ(pair_.client->call(pair_.root, 0, addArgs(1, 1), &reply), HQ_OK);
  }).join();
  EXPECT_TRUE(hq::testing::eventually([&] { return pair_.server->exportCount() == 0; }));
}

// Both ends close at once while calls cross and each reader waits in recv: every call ends, and
// each end's socket is closed only after its own reader has returned from the shutdown (the race
// detector sees a close that meets a recv on the same descriptor).
TEST(SessionEnds, BothEndsClosingAtOnceWhileCallsCrossEndEveryCall) {
  for (int round = 0; round < 20; ++round) {
    auto adder = makeAdder();
    SessionPair pair = openPair(endpointFor(adder), PlainHello());
    ASSERT_EQ(pair.clientStatus, HQ_OK);
    std::atomic<int> answered{0};
    std::thread caller([&] {
      wire::Reply reply;
      while (pair.client->call(pair.root, 0, addArgs(1, 2), &reply) == HQ_OK) answered.fetch_add(1);
    });
    ASSERT_TRUE(hq::testing::eventually([&] { return answered.load() > 0; }));
    std::thread serverCloser([&] { pair.server->close(); });
    pair.client->close();
    serverCloser.join();
    caller.join();
    EXPECT_EQ(pair.client->ended(), HQ_E_CLOSED);
    EXPECT_EQ(pair.server->ended(), HQ_E_CLOSED);
  }
}

// Bounces a count between the two ends: each side calls the other's bouncer with one less, handing
// over a reference to itself, until 0; every level of the chain holds a worker while it waits.
class Bouncer final : public RemoteObject {
 public:
  Status invoke(RemoteConnection& connection, uint16_t, const std::vector<wire::CallValue>& args,
                wire::Reply* reply) override {
    int32_t count = std::get<int32_t>(args[0].data);
    wire::WireRef peer = std::get<wire::WireRef>(args[1].data);
    int32_t result = 0;
    if (count > 0) {
      wire::WireRef me;
      if (Status status = connection.exportObject(self.lock(), kBouncerIid, &me); status != HQ_OK)
        return status;
      wire::Reply inner;
      Status status = connection.call(peer, 0, {{RUX_ARG_I32, count - 1}, {RUX_ARG_INTERFACE, me},
                                                {RUX_ARG_I32_OUT, std::monostate{}}}, &inner);
      if (status != HQ_OK) return status;
      result = std::get<int32_t>(inner.outputs[0].data) + 1;
    }
    connection.release(peer);
    wire::CallValue& out = reply->outputs.emplace_back();
    out.kind = RUX_ARG_I32_OUT;
    out.data = result;
    return HQ_OK;
  }
  std::shared_ptr<RemoteObject> query(const RuxUuid&) override { return nullptr; }

  std::weak_ptr<Bouncer> self;
};

std::shared_ptr<Bouncer> makeBouncer() {
  auto bouncer = std::make_shared<Bouncer>();
  bouncer->self = bouncer;
  return bouncer;
}

TEST(SessionCallbacks, CallsBackAcrossTheConnectionWithoutDeadlockAndBalancesUses) {
  auto serverBouncer = makeBouncer();
  ServerEndpoint endpoint{kClass, serverBouncer, kBouncerIid, 1, false, {}};
  SessionPair pair = openPair(endpoint, PlainHello());
  ASSERT_EQ(pair.clientStatus, HQ_OK);

  auto clientBouncer = makeBouncer();
  for (int32_t depth : {1, 6, 11}) {
    SCOPED_TRACE(depth);
    wire::WireRef me;
    ASSERT_EQ(pair.client->exportObject(clientBouncer, kBouncerIid, &me), HQ_OK);
    wire::Reply reply;
    ASSERT_EQ(
        pair.client->call(
            pair.root, 0,
            {{RUX_ARG_I32, depth}, {RUX_ARG_INTERFACE, me}, {RUX_ARG_I32_OUT, std::monostate{}}},
            &reply),
        HQ_OK);
    EXPECT_EQ(std::get<int32_t>(reply.outputs[0].data), depth);
    // Every reference handed over was released by the side that got it; releases are one-way, so
    // wait until the last one has been read.
    for (int i = 0; i < 500 && pair.client->exportCount() != 0; ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pair.client->exportCount(), 0u);
    EXPECT_EQ(pair.server->exportCount(), 1u);  // the root alone
  }
}

}  // namespace
}  // namespace hq::transport
