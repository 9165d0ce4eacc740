// A launched server's end: the exit table, the release of its record, and the ended-child queue
// under concurrent ends.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hatcher/config/option_list.h"
#include "hatcher/launch/hatcher_event_firers.h"
#include "hatcher/launch/services/obls_process.h"
#include "hatcher/launch/services/shared_waiter.h"
#include "hatcher/launch/tests/launch_fixture.h"

namespace hq::testing {
namespace {

// The end events a release fired, with what they carried.
struct FiredEnd {
  std::string event;
  RuxUuid id;
  std::u16string logical;
  std::u16string server;
  bool bound;  // fired with a call context that has a session
};
std::vector<FiredEnd> firedEnds;

Status recordEnd(CompRef*, CallCtx* ctx, const RuxUuid& id) {
  firedEnds.push_back({"ServerEnd", id, {}, {}, ctx && ctx->session});
  return HQ_OK;
}
Status recordFailed(CompRef*, CallCtx* ctx, std::u16string_view logical,
                    std::u16string_view server) {
  firedEnds.push_back({"ServerFailed", {}, std::u16string(logical), std::u16string(server),
                       ctx && ctx->session});
  return HQ_OK;
}
constexpr ShtcEventFirers kRecordingFirers{nullptr, recordEnd, recordFailed};

class ChildEnd : public LaunchFixture {
 protected:
  // A child of the fake service, out of the driver's hands: in the table, unheld.
  ChildRec* makeChild(HostEvent* waiter = nullptr) {
    ChildRec* child = nullptr;
    EXPECT_EQ(shtcChildCreate(&service, u"alice", nullptr, waiter, nullptr, SHTC_CHILD_IN_TABLE, &child), HQ_OK);
    child->watched = 1;
    state.launchedServers->hqMapUnhold(child->tableNode);
    child->tableNode = nullptr;
    return child;
  }

  class Service final : public LaunchService {
   public:
    explicit Service(ChildEnd* fixture) : fixture_(fixture) {}
    Status destroy() override { return HQ_OK; }
    ServerDef* definition() const override { return &fixture_->def; }
    HatcherConfig* configuration() const override { return &fixture_->config; }

   private:
    ChildEnd* fixture_;
  } service{this};
};

TEST_F(ChildEnd, ExitTableGivesReasonMessageLevelAndEarlyEnd) {
  struct Case {
    uint32_t exit;
    Status reason;  // for a watched child that never registered
    bool text;      // logged as plain text at WARN rather than a message
  } const cases[] = {
      {0, SHTC_E_EXIT_OTHER, false},   {1, 0, true},    {7, 0, true},
      {8, SHTC_E_EXIT_OTHER, false},   {17, SHTC_E_EXIT_17, false},
      {101, SHTC_E_EXIT_OTHER, false}, {102, SHTC_E_EXIT_102, false},
      {104, SHTC_E_EXIT_104, false},   {116, SHTC_E_EXIT_116, false},
      {117, SHTC_E_EXIT_OTHER, false}, {207, SHTC_E_EXIT_207, false},
      {208, SHTC_E_EXIT_OTHER, false}, {209, SHTC_E_EXIT_209, false},
      {210, SHTC_E_EXIT_210, false},   {300, SHTC_E_EXIT_OTHER, false},
  };
  EXPECT_EQ(SHTC_E_EXIT_104, 0x80bfc706u);
  EXPECT_EQ(SHTC_E_EXIT_116, 0x80bfc71eu);
  for (const Case& c : cases) {
    for (int watched = 0; watched < 2; ++watched) {
      for (int registered = 0; registered < 2; ++registered) {
        SCOPED_TRACE(::testing::Message() << c.exit << " watched " << watched << " registered " << registered);
        ChildRec child{};
        child.serverName = const_cast<char16_t*>(u"Workspace");
        child.serverNameLength = 9;
        child.watched = watched;
        child.registered = registered;
        child.serverDef = &def;
        def.earlyEnd = 0;
        logger.records.clear();
        shtcChildExitLog(&state, &child, c.exit);
        bool failedLaunch = watched && !registered;
        bool other = c.reason == SHTC_E_EXIT_OTHER;
        Status expected = c.text || (other && !failedLaunch) ? 0 : c.reason;
        EXPECT_EQ(child.endReason, expected);
        ASSERT_EQ(logger.records.size(), 1u);
        EXPECT_EQ(logger.records[0].level, expected ? LOG_ERROR : c.text ? LOG_WARN : LOG_DEBUG);
        if (expected) {
          EXPECT_TRUE(logged(expected + 1, LOG_ERROR));
        }
        EXPECT_EQ(def.earlyEnd.load(), expected && failedLaunch ? 1u : 0u);
      }
    }
  }
}

TEST_F(ChildEnd, ReleaseCountsCompletesTheWaiterAndFreesEverything) {
  EventAttrs attrs{};
  HostEvent* waiter = kernel_->hqEventCreate(&attrs, &sink, nullptr);
  ChildRec* child = makeChild(waiter);
  child->counted = 1;
  child->endReason = SHTC_E_EXIT_104;
  state.serversRunning = 1;
  EXPECT_EQ(tableCount(), 1u);
  MapNode* node = shtcChildFind(&state, child->childId, HQ_MAP_HOLD_EX);
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(state.launchedServers->hqMapRemove(HQ_MAP_REMOVE_UNHOLD, node), HQ_OK);
  EXPECT_EQ(tableCount(), 0u);
  EXPECT_EQ(state.serversRunning.load(), 0u);
  EXPECT_EQ(state.serversFailed.load(), 1u) << "it never registered";
  uint32_t code = 0;
  ASSERT_EQ(waiter->hqEventGetCode(&code), HQ_OK);
  EXPECT_EQ(code, SHTC_E_EXIT_104);
  EXPECT_EQ(std::u16string(logical.lastAccessStatus), u"Failed");
  waiter->release();
}

// The launch that made a hand-over waiter gave up its use long before the child ends: the child's
// own use keeps the event for its last post (AddressSanitizer judges).
TEST_F(ChildEnd, WaiterOutlivesTheHandOverThatMadeIt) {
  SharedWaiter* waiter = shtcWaiterMake(&state);
  ChildRec* child = makeChild(waiter->event);
  child->sharedWaiter = shtcWaiterHold(waiter);
  shtcWaiterDrop(waiter);  // the hand-over is over
  MapNode* node = shtcChildFind(&state, child->childId, HQ_MAP_HOLD_EX);
  ASSERT_EQ(state.launchedServers->hqMapRemove(HQ_MAP_REMOVE_UNHOLD, node), HQ_OK);
  EXPECT_EQ(tableCount(), 0u);
}

// The release of a child of an older configuration touches nothing of its definition.
TEST_F(ChildEnd, ReleaseAfterARefreshLeavesTheOldDefinitionAlone) {
  ChildRec* child = makeChild();
  child->endReason = SHTC_E_EXIT_104;
  state.generation.store(2);
  MapNode* node = shtcChildFind(&state, child->childId, HQ_MAP_HOLD_EX);
  state.launchedServers->hqMapRemove(HQ_MAP_REMOVE_UNHOLD, node);
  EXPECT_EQ(logical.lastAccessStatus, nullptr);
}

// A watched server that registered, or that was started (ServerStart fired: it served its client
// and ended before its registration completed), ends with ServerEnd; one counted that never
// started with ServerFailed (its logical server only while its configuration is current), and
// only that one counts as failed; nothing else fires.
TEST_F(ChildEnd, ReleaseFiresTheEndOfAWatchedServer) {
  struct Case {
    const char* name;
    uint8_t watched, counted, registered;
    bool current, component;
    const char* fired;  // null: nothing
    std::u16string logical;
    uint8_t started = 0;
  } const cases[] = {
      {"served its client, never registered", 1, 1, 0, true, true, "ServerEnd", u"", 1},
      {"registered", 1, 1, 1, true, true, "ServerEnd", u""},
      {"registered, not counted", 1, 0, 1, true, true, "ServerEnd", u""},
      {"never registered", 1, 1, 0, true, true, "ServerFailed", u"Logical"},
      {"never registered, older configuration", 1, 1, 0, false, true, "ServerFailed", u""},
      {"never registered, not counted", 1, 0, 0, true, true, nullptr, u""},
      {"unwatched", 0, 1, 1, true, true, nullptr, u""},
      {"unwatched, never registered", 0, 1, 0, true, true, nullptr, u""},
      {"no component", 1, 1, 1, true, false, nullptr, u""},
  };
  def.logicalServerName = const_cast<char16_t*>(u"Logical");
  def.logicalServerNameLength = 7;
  CompRef compRef{};
  shtcSetEventFirers(&kRecordingFirers);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    firedEnds.clear();
    state.compRef = c.component ? &compRef : nullptr;
    ChildRec* child = makeChild();
    child->watched = c.watched;
    child->counted = c.counted;
    child->registered = c.registered;
    child->started = c.started;
    state.serversRunning = c.counted;
    uint64_t failedBefore = state.serversFailed.load();
    RuxUuid id;
    std::memcpy(id.bytes, child->serverUuid, sizeof id.bytes);
    state.generation.store(c.current ? 1 : 2);
    MapNode* node = shtcChildFind(&state, child->childId, HQ_MAP_HOLD_EX);
    ASSERT_EQ(state.launchedServers->hqMapRemove(HQ_MAP_REMOVE_UNHOLD, node), HQ_OK);
    state.generation.store(1);
    EXPECT_EQ(state.serversFailed.load() - failedBefore,
              c.counted && !c.registered && !c.started ? 1u : 0u);
    if (!c.fired) {
      EXPECT_TRUE(firedEnds.empty());
      continue;
    }
    ASSERT_EQ(firedEnds.size(), 1u);
    const FiredEnd& fired = firedEnds[0];
    EXPECT_EQ(fired.event, c.fired);
    EXPECT_TRUE(fired.bound);
    if (fired.event == "ServerEnd") {
      EXPECT_EQ(fired.id, id);
    } else {
      EXPECT_EQ(fired.logical, c.logical);
      EXPECT_EQ(fired.server, u"Workspace");
    }
  }
  shtcSetEventFirers(nullptr);
  state.compRef = nullptr;
}

TEST_F(ChildEnd, TokensOfTheHatchersEnvironmentAreBlanked) {
  ::setenv("CONSUL_TOKEN", "secret", 1);
  ChildRec* child = makeChild();
  ::unsetenv("CONSUL_TOKEN");
  ASSERT_NE(child->envList, nullptr);
  OptionExport* pairs = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(shtcOptionExport(child->envList, nullptr, &pairs, &count), HQ_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(std::u16string(pairs[0].name, pairs[0].nameLength), u"CONSUL_TOKEN");
  EXPECT_EQ(std::u16string(pairs[0].value, pairs[0].valueLength), u" ");
  statePool.hqPoolFree(pairs);
  state.launchedServers->hqMapClear();
}

TEST_F(ChildEnd, EndedChildQueueRemovesAndFreesOnceAndPassesUnknownIdsOver) {
  startWorker();
  ChildRec* child = makeChild();
  child->processEnded = oblsChildEnded;
  ASSERT_EQ(shtcChildEndedPost(&state, child->childId), HQ_OK);
  ASSERT_EQ(shtcChildEndedPost(&state, 999), HQ_OK);
  drain();
  EXPECT_EQ(tableCount(), 0u);
}

// Many children end at once while launching threads still hold some of them: each is freed once,
// and only after its holder let go (ThreadSanitizer and AddressSanitizer judge).
TEST_F(ChildEnd, ManyEndsAtOnceWhileChildrenAreStillHeld) {
  logger.ownLevel = LOG_OFF;
  startWorker();
  constexpr int kChildren = 200;
  std::vector<uint32_t> ids;
  for (int i = 0; i < kChildren; ++i) ids.push_back(makeChild()->childId);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = t; i < kChildren; i += 4) {
        MapNode* held = shtcChildFind(&state, ids[i], HQ_MAP_HOLD);
        ASSERT_EQ(shtcChildEndedPost(&state, ids[i]), HQ_OK);
        if (!held) continue;
        auto* child = static_cast<ChildRec*>(held->value);
        child->reportedPid = 1;  // the holder still works on it
        state.launchedServers->hqMapUnhold(held);
      }
    });
  for (std::thread& thread : threads) thread.join();
  drain();
  EXPECT_EQ(tableCount(), 0u);
}

}  // namespace
}  // namespace hq::testing
