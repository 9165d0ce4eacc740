// The runtime's generic server administration and the callers it serves: the client list, and a
// deferred stop that refuses new callers and stops the host once the last one and its calls are
// gone.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "platform/rux/services/server_admin.h"
#include "platform/rux/services/wall_clock.h"
#include "platform/rux/tests/fake_server_host.h"
#include "platform/rux/tests/serving_fixture.h"
#include "runtime/rux/runtime_lock_ops.h"
#include "runtime/testsupport/eventually.h"

namespace hq {
namespace {

using testing::eventually;

// Connects clients through the serving fixture and judges the administration by its effects: the
// listing it returns, the host's state and the count of its stops. The same host is lent to the
// test's own ServerAdmin and to the runtime, so the stopping state set through the first decides
// what a later connect gets. What follows a closed connection comes with a delay, so it is awaited
// with eventually before anything that depends on it is checked. processUser gives the name
// expected in the listing and falls back to the numeric effective user id when there is no
// password entry.
std::u16string processUser() {
  passwd* entry = getpwuid(geteuid());
  std::string name = entry ? entry->pw_name : std::to_string(geteuid());
  return std::u16string(name.begin(), name.end());
}

// The administration of the fixture's served set on a host also lent to the runtime, whose state
// decides whether a new caller is taken.
class ServerAdminClientsTest : public testing::ServingFixture {
 protected:
  void SetUp() override {
    ServingFixture::SetUp();
    slot = &host;
    admin = std::make_unique<rux::ServerAdmin>(slot, *served, rux::runtime().authorization);
    rux::runtime().serverAdmin.lendHost(&host);
    ctx = contextOf("tester");
  }
  void TearDown() override {
    hqRuxCtxEnd(&ctx);
    // The runtime is lent a member of this test object, so it has to let go of it before the
    // object is destroyed.
    rux::runtime().serverAdmin.lendHost(nullptr);
    ServingFixture::TearDown();
  }
  // One listing copied out of the runtime's arrays; index i in all three vectors belongs to the
  // same caller.
  struct Listed {
    std::vector<std::u16string> users, hosts;
    std::vector<double> times;
  };
  Listed list() {
    RuxArray *users = nullptr, *hosts = nullptr, *times = nullptr;
    Listed listed;
    // This is an EXPECT because gtest's ASSERT macros return without a value and do not compile in
    // a function that returns one.
    EXPECT_EQ(admin->listClients(component, &ctx, 0, &users, &hosts, &times), HQ_OK);
    if (!users || !hosts || !times) return listed;
    // The count of users drives the loop, so the three arrays are taken to be equally long. Texts
    // are copied before the arrays are freed below.
    for (uint64_t i = 0; i < users->count; ++i) {
      listed.users.emplace_back(users->strings()[i]->text(), users->strings()[i]->units());
      listed.hosts.emplace_back(hosts->strings()[i]->text(), hosts->strings()[i]->units());
      listed.times.push_back(static_cast<double*>(times->elements)[i]);
    }
    hqRuxFreeArray(&ctx, RUX_ARRAY_STRING, users);
    hqRuxFreeArray(&ctx, RUX_ARRAY_STRING, hosts);
    hqRuxFreeArray(&ctx, RUX_ARRAY_DATE_TIME, times);
    return listed;
  }
  Status deferredStop() { return admin->deferredStopServer(component, &ctx, 0); }

  testing::FakeServerHost host;
  std::atomic<RuxServerHost*> slot{nullptr};
  // Declared after host and slot, so it is destroyed before both.
  std::unique_ptr<rux::ServerAdmin> admin;
  CallCtx ctx;
};

TEST_F(ServerAdminClientsTest, EachCallerIsListedWithItsHostAndEntryTimeUntilItGoes) {
  // The clock readings before and after both connects bracket the entry times checked below.
  double before = rux::secondsNow();
  testing::Client first = connect();
  testing::Client second = connect();
  ASSERT_EQ(first.status, HQ_OK);
  ASSERT_EQ(second.status, HQ_OK);
  double after = rux::secondsNow();
  Listed listed = list();
  ASSERT_EQ(listed.users.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(listed.users[i], processUser());
    EXPECT_EQ(listed.hosts[i], u"test peer");
    EXPECT_GE(listed.times[i], before);
    EXPECT_LE(listed.times[i], after);
  }
  // The first to connect is listed first; equal times pass, since both may enter within one clock
  // tick.
  EXPECT_LE(listed.times[0], listed.times[1]);
  first.connection->close();
  EXPECT_TRUE(eventually([&] { return list().users.size() == 1; }));
}

TEST_F(ServerAdminClientsTest, ADeferredStopRefusesNewCallersAndStopsOnceTheLastHasGone) {
  testing::Client first = connect();
  testing::Client second = connect();
  ASSERT_EQ(second.status, HQ_OK);
  ASSERT_EQ(deferredStop(), HQ_OK);
  // The state changes at once, while the stop itself is still outstanding.
  EXPECT_EQ(host.state(), HQ_SERVER_STATE_STOPPING);
  testing::Client late = connect();
  EXPECT_EQ(late.status, HQ_E_PROCESS_SHUTDOWN);
  // Logged once the refusal went out.
  EXPECT_TRUE(eventually([&] {
    return logText().find("was refused: status 0x803fe0cc") != std::string::npos;
  })) << logText();
  // The callers there are keep their service.
  wire::Reply reply;
  ASSERT_EQ(second.call(testing::kFail, {{RUX_ARG_I32, int32_t{0}}, {RUX_ARG_STRING_OUT, {}}},
                        &reply),
            HQ_OK);
  // The call's own status says that it was carried out; this one is the component's answer, HQ_OK
  // for the argument 0.
  EXPECT_EQ(reply.status, HQ_OK);
  first.connection->close();
  ASSERT_TRUE(eventually([&] { return served->count() == 1; }));
  // One of the two callers is still served, so the host must not have been stopped yet.
  EXPECT_EQ(host.stops.load(), 0);
  // The state is already stopping, so a second request is refused and does not add a second stop.
  EXPECT_EQ(deferredStop(), HQ_E_RUX_SERVER_NOT_STOPPABLE);
  second.connection->close();
  EXPECT_TRUE(eventually([&] { return host.stops.load() == 1; }));
}

TEST_F(ServerAdminClientsTest, ADeferredStopWaitsForTheCallsOfTheLastCaller) {
  testing::Client client = connect();
  ASSERT_EQ(client.status, HQ_OK);
  std::thread blocked([&] {
    wire::Reply reply;
    client.call(testing::kBlock, {{RUX_ARG_I32, int32_t{1}}}, &reply);
  });
  // Waits until the call is inside the component; otherwise the connection could close before
  // there is a call to wait for.
  recording.gate.waitForWaiters(1);
  ASSERT_EQ(deferredStop(), HQ_OK);
  client.connection->close();
  blocked.join();
  // The connection is taken to be ended; its call still runs.
  ASSERT_TRUE(eventually([&] { return served->count() == 0; }));
  EXPECT_EQ(recording.running.load(), 1);
  EXPECT_EQ(host.stops.load(), 0);
  recording.gate.open();
  EXPECT_TRUE(eventually([&] { return host.stops.load() == 1; }));
}

TEST_F(ServerAdminClientsTest, ATakenBackHostIsNotStoppedByADeferredStopThatStillWaited) {
  testing::Client client = connect();
  ASSERT_EQ(client.status, HQ_OK);
  ASSERT_EQ(deferredStop(), HQ_OK);
  // Takes the host from the administration while its deferred stop is still pending.
  admin->lendHost(nullptr);
  client.connection->close();
  ASSERT_TRUE(eventually([&] { return served->count() == 0; }));
  served->endAll();  // the reaper has finished everything it took
  EXPECT_EQ(host.stops.load(), 0);
}

}  // namespace
}  // namespace hq
