// The runtime's generic server administration on a lent host: the state word's changes and
// refusals, the stops, the figures set back and the access file read again.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hq/rux_server_info.h"
#include "hq/rux_server_services.h"
#include "hq/text.h"
#include "platform/rux/access_policy.h"
#include "platform/rux/tests/fake_server_host.h"
#include "platform/rux/tests/runtime_fixture.h"
#include "platform/rux/text_utf8.h"
#include "runtime/rux/runtime_lock_ops.h"

namespace hq {
namespace {

// Runs the administration entries against a fake host whose state word the tests can set and read
// directly. Each call goes through a context obtained from the runtime, and its outcome is read
// from the returned status, the context's resultCode and the host's state and stop count. The
// state tests cover single steps, a sequence and a race between threads. The others cover calls
// without a host, missing output places, the call figures and the access file, whose content is
// observed through authorizeCall.
enum class Entry { kPause, kContinue, kStop, kDeferredStop, kReset, kFlush };

class ServerAdminStateTest : public testing::RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    ctx = contextOf("tester");
    admin = ctx.serverServices ? ctx.serverServices->admin : nullptr;
    // A fatal failure here makes gtest skip the test body, which uses admin without checking it;
    // TearDown still runs.
    ASSERT_NE(admin, nullptr);
    rux::runtime().serverAdmin.lendHost(&host);
  }
  void TearDown() override {
    rux::runtime().serverAdmin.lendHost(nullptr);
    hqRuxCtxEnd(&ctx);
    RuntimeFixture::TearDown();
  }
  // Runs one entry without a component reference. The result code is cleared first, so a refusal
  // left by an earlier call cannot pass for this one's.
  Status run(Entry entry) {
    ctx.resultCode = 0;
    switch (entry) {
      case Entry::kPause: return admin->pauseServer(nullptr, &ctx, 0);
      case Entry::kContinue: return admin->continueServer(nullptr, &ctx, 0);
      case Entry::kStop: return admin->stopServer(nullptr, &ctx, 0);
      case Entry::kDeferredStop: return admin->deferredStopServer(nullptr, &ctx, 0);
      case Entry::kReset: return admin->resetPerformanceCounters(nullptr, &ctx, 0);
      case Entry::kFlush: return admin->cacheFlush(nullptr, &ctx, 0);
    }
    // Reached only for a value outside the enumerators, as each case returns.
    return HQ_E_INVALID_ARG;
  }

  testing::FakeServerHost host;
  CallCtx ctx;
  RuxServerAdminOps* admin = nullptr;
};

constexpr uint32_t kRunning = HQ_SERVER_STATE_RUNNING;
constexpr uint32_t kPaused = HQ_SERVER_STATE_PAUSED;
constexpr uint32_t kStopping = HQ_SERVER_STATE_STOPPING;

TEST_F(ServerAdminStateTest, EachChangeComesFromItsStatesAndIsRefusedFromTheOthers) {
  // One row is an entry called in state from, with the status it returns, the state it leaves and
  // the stops the host sees. For example, kStop from kPaused returns HQ_OK, leaves kStopping and
  // stops the host once, while from kStopping it is refused with no further stop.
  struct Case {
    Entry entry;
    uint32_t from;
    Status status;
    uint32_t to;
    int stops;
  };
  // Nobody is served here, so a deferred stop stops at once.
  const Case cases[] = {
      {Entry::kPause, kRunning, HQ_OK, kPaused, 0},
      {Entry::kPause, kPaused, HQ_E_RUX_SERVER_NOT_RUNNING, kPaused, 0},
      {Entry::kPause, kStopping, HQ_E_RUX_SERVER_NOT_RUNNING, kStopping, 0},
      {Entry::kContinue, kPaused, HQ_OK, kRunning, 0},
      {Entry::kContinue, kRunning, HQ_E_RUX_SERVER_NOT_PAUSED, kRunning, 0},
      {Entry::kContinue, kStopping, HQ_E_RUX_SERVER_NOT_PAUSED, kStopping, 0},
      {Entry::kStop, kRunning, HQ_OK, kStopping, 1},
      {Entry::kStop, kPaused, HQ_OK, kStopping, 1},
      {Entry::kStop, kStopping, HQ_E_RUX_SERVER_NOT_STOPPABLE, kStopping, 0},
      {Entry::kDeferredStop, kRunning, HQ_OK, kStopping, 1},
      {Entry::kDeferredStop, kPaused, HQ_OK, kStopping, 1},
      {Entry::kDeferredStop, kStopping, HQ_E_RUX_SERVER_NOT_STOPPABLE, kStopping, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "entry " << static_cast<int>(c.entry) << " from " << c.from);
    // The state is set by hand, so no row depends on the one before it; the stop count accumulates
    // and has to go back to 0 as well.
    host.runtime.state = c.from;
    host.stops = 0;
    EXPECT_EQ(run(c.entry), c.status);
    // A refusal is failed on the call, so the class's stub raises the declared exception.
    EXPECT_EQ(ctx.resultCode, c.status);
    EXPECT_EQ(host.state(), c.to);
    EXPECT_EQ(host.stops.load(), c.stops);
  }
}

// Unlike the table, each call here starts from the state that the previous call left.
TEST_F(ServerAdminStateTest, APauseTwiceRefusesTheSecondAndContinueRestores) {
  EXPECT_EQ(run(Entry::kPause), HQ_OK);
  EXPECT_EQ(run(Entry::kPause), HQ_E_RUX_SERVER_NOT_RUNNING);
  EXPECT_EQ(run(Entry::kContinue), HQ_OK);
  EXPECT_EQ(host.state(), kRunning);
  EXPECT_EQ(run(Entry::kContinue), HQ_E_RUX_SERVER_NOT_PAUSED);
}

// Checking the state and changing it must be one step: if two threads could both see running
// before either wrote paused, more than one would succeed. With 8 threads exactly 1 pause succeeds
// and 7 are refused.
TEST_F(ServerAdminStateTest, OfManyPausesAtOnceOneTakesEffectAndTheOthersAreRefused) {
  constexpr int kThreads = 8;
  std::atomic<int> paused{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      // Each thread has a context of its own, as the result code is written to the context.
      CallCtx own = contextOf("tester");
      Status status = own.serverServices->admin->pauseServer(nullptr, &own, 0);
      // The conditional yields one of the two counters itself, not a copy, so the increment lands
      // on the chosen atomic.
      ++(status == HQ_OK ? paused : refused);
      EXPECT_TRUE(status == HQ_OK || status == HQ_E_RUX_SERVER_NOT_RUNNING) << status;
      hqRuxCtxEnd(&own);
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(paused.load(), 1);
  EXPECT_EQ(refused.load(), kThreads - 1);
  EXPECT_EQ(host.state(), kPaused);
}

TEST_F(ServerAdminStateTest, WithoutAHostOnlyTheClientListIsAnswered) {
  rux::runtime().serverAdmin.lendHost(nullptr);
  for (Entry entry : {Entry::kPause, Entry::kContinue, Entry::kStop, Entry::kDeferredStop,
                      Entry::kReset, Entry::kFlush}) {
    EXPECT_EQ(run(entry), HQ_E_NOT_SUPPORTED);
    EXPECT_EQ(ctx.resultCode, HQ_E_NOT_SUPPORTED);
  }
  EXPECT_EQ(host.stops.load(), 0);
  // The client list needs no host: it succeeds with arrays that exist and carry their type but
  // hold nothing, and they are freed like filled ones.
  RuxArray *users = nullptr, *hosts = nullptr, *times = nullptr;
  ASSERT_EQ(admin->listClients(nullptr, &ctx, 0, &users, &hosts, &times), HQ_OK);
  EXPECT_EQ(users->count, 0u);
  EXPECT_EQ(hosts->count, 0u);
  EXPECT_EQ(times->type, RUX_ARRAY_DATE_TIME);
  hqRuxFreeArray(&ctx, RUX_ARRAY_STRING, users);
  hqRuxFreeArray(&ctx, RUX_ARRAY_STRING, hosts);
  hqRuxFreeArray(&ctx, RUX_ARRAY_DATE_TIME, times);
}

TEST_F(ServerAdminStateTest, AClientListWithoutAPlaceForEveryArrayIsRefused) {
  RuxArray* users = nullptr;
  EXPECT_EQ(admin->listClients(nullptr, &ctx, 0, &users, nullptr, nullptr), HQ_E_INVALID_ARG);
  // The refusal comes before anything is handed out, even through the one place that was given.
  EXPECT_EQ(users, nullptr);
}

TEST_F(ServerAdminStateTest, ResetSetsTheEndedCallsFiguresBackAndKeepsTheRunningCount) {
  ServerInfoRec info;
  CompRef ref;
  ref.serverInfo = &info;
  info.activeCalls = 1;
  // Records an ended call of 2.5 seconds, so that the zeros expected after the reset differ from
  // what was there.
  info.callEnded(100.0, 102.5);
  ASSERT_EQ(admin->resetPerformanceCounters(&ref, &ctx, 0), HQ_OK);
  EXPECT_EQ(info.totalCallTime.load(), 0.0);
  EXPECT_EQ(info.lastCallEnd.load(), 0.0);
  // The call running now still ends and counts down.
  EXPECT_EQ(info.activeCalls.load(), 1u);
  // A reference without figures has nothing to set back.
  CompRef bare;
  EXPECT_EQ(admin->resetPerformanceCounters(&bare, &ctx, 0), HQ_OK);
}

TEST_F(ServerAdminStateTest, AFlushReadsTheAccessFileAgainEvenWhenItLooksUnchanged) {
  char name[] = "/tmp/hqadminaccessXXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  // Only the name that mkstemp filled in is needed; the file is written through streams below.
  close(fd);
  std::string path = name;
  std::u16string path16;
  ASSERT_TRUE(rux::utf8ToUtf16(path, &path16));
  ASSERT_EQ(kernel->hqNamedValueSet(rux::kAccessFileValue, textLength(rux::kAccessFileValue), 0,
                                    HQ_NV_TEXT, path16.data(), path16.size() * 2, 0, 0),
            HQ_OK);
  // Asks with a fresh context each time. The answer starts at 7, which is neither yes nor no, so
  // an answer that was never written fails both comparisons.
  auto isAdministrator = [&](const std::string& user) {
    CallCtx asked = contextOf(user);
    uint8_t answer = 7;
    EXPECT_EQ(asked.session->authorization()->authorizeCall(&asked, &answer, asked.session), HQ_OK);
    hqRuxCtxEnd(&asked);
    return answer;
  };
  // The temporary stream is destroyed at the end of the statement, so the content is in the file
  // before it is examined.
  std::ofstream(path, std::ios::trunc) << "admin alice\n";
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  EXPECT_EQ(isAdministrator("alice"), 1);
  // Same size, inode and time: nothing tells the runtime that the file changed.
  std::ofstream(path, std::ios::in | std::ios::out) << "admin bobby\n";
  // Both lines are 12 bytes long and the second was written over the first in place, so only the
  // times still differ; they are put back to the nanosecond.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  // The old content still answers, which shows that the change below is owed to the flush and not
  // to a reading on each call.
  EXPECT_EQ(isAdministrator("bobby"), 0);
  EXPECT_EQ(run(Entry::kFlush), HQ_OK);
  EXPECT_EQ(isAdministrator("bobby"), 1);
  EXPECT_EQ(isAdministrator("alice"), 0);
  unlink(path.c_str());
}

}  // namespace
}  // namespace hq
