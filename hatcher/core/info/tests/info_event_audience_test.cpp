// With access security on, a launched server's ServerStart and ServerEnd reach only the
// subscribers to whom ListLaunchedServers shows the server.
#include "hatcher/core/info/info_event_audience.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "hatcher/class/event_firers.h"
#include "hatcher/class/event_remote_sink.h"
#include "hatcher/class/tests/runtime_sink.h"
#include "hatcher/core/info/tests/info_fixture.h"
#include "runtime/testsupport/fixed_session.h"

namespace hq::testing {
namespace {

constexpr RuxUuid kHatcherEvents = ruxUuidFromText("C45D6299-73D7-4D5F-9FB6-309B321D1B57");

// Adds to the base fixture what event delivery needs: a component with its own lock, tied to
// hatcherRef in both directions, so that advising and firing through the reference reach the same
// component.
class InfoEventAudience : public InfoFixture {
 protected:
  void SetUp() override {
    InfoFixture::SetUp();
    LockAttrs attrs;
    component.lock = hqKernel->hqLockCreate(&attrs, nullptr, "woisem");
    component.compRef = &hatcherRef;
    hatcherRef.component = &component;
  }
  void TearDown() override {
    // Must come before the lock is released and the base fixture is torn down, since delivery
    // still uses the component and the context.
    component.hatcherEvents.componentEnding(&ctx);  // delivers what waits
    component.lock->release();
    InfoFixture::TearDown();
  }
  // Subscribes `sink` as `session`'s caller on a connection of its own.
  void subscribe(FixedSession* session, RuntimeSink* sink) {
    callAs(session);
    // Counts from 1, so no subscriber shares a connection with another or with the 0 that the
    // context goes back to below.
    ctx.connectionId = ++connections_;
    uint32_t cookie = 0;
    ASSERT_EQ(shtcEventAdvise(&hatcherRef, &ctx, kHatcherEvents, sink, &cookie), HQ_OK);
    ctx.connectionId = 0;
    // Puts the fixture's own session back, so that later events are not fired as the subscriber.
    useRuntimeSession();
  }

 private:
  uint64_t connections_ = 0;
};

TEST_F(InfoEventAudience, OnlyThoseWhoSeeTheServerHearItsStartAndEnd) {
  state.accessSecurity = 1;
  const RuxUuid current = idOf(launch(u"Logical", u"Current", u"Alice"));
  ChildRec* older = launch(u"Logical", u"Older", u"alice");
  // One generation back makes this server abandoned rather than current, though its owner is the
  // same account but for case.
  older->configGeneration = state.generation.load() - 1;
  const RuxUuid abandoned = idOf(older);
  struct Case {
    const char* what;
    const char16_t* user;
    uint8_t administrator;
    bool permitted;  // the administer permission on the definition
    // The current server's events come first, then the abandoned one's. Owner and administrator
    // hear both servers, 5, 3, 5, 3; the permission counts only for the current generation, so
    // carol hears just the first 5, 3.
    std::vector<uint16_t> heard;  // ServerStart 5, ServerEnd 3
  } const cases[] = {
      {"the owner, in another case", u"ALICE", 0, false, {5, 3, 5, 3}},
      {"an administrator", u"root", 1, false, {5, 3, 5, 3}},
      {"another with the permission", u"carol", 0, true, {5, 3}},
      {"another without it", u"dave", 0, false, {}},
  };
  std::vector<std::unique_ptr<FixedSession>> sessions;
  RuntimeSink sinks[std::size(cases)];
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    sessions.push_back(std::make_unique<FixedSession>(c.user, c.administrator));
    // Capturing c by reference is sound because cases is declared before sessions and so outlives
    // the lambdas.
    sessions.back()->grants = [&c](uint32_t permission, std::u16string_view reference) {
      // Any other permission or reference is refused, so carol's case also proves which question
      // is asked.
      return c.permitted && permission == RUX_PERM_ADMINISTER &&
             reference == u"KvtOBJ:ServerComponent/A5X";
    };
    subscribe(sessions.back().get(), &sinks[i]);
  }
  const RuxUuid unknown = ruxUuidFromText("6F9619FF-8B86-D011-B42D-00C04FC964FF");
  // Each server fires 5, 3, 3, yet at most 5, 3 may arrive, because the repeated end must be
  // dropped.
  for (const RuxUuid& server : {current, abandoned}) {
    ASSERT_EQ(shtcFireServerStart(&hatcherRef, &ctx, server), HQ_OK);
    ASSERT_EQ(shtcFireServerEnd(&hatcherRef, &ctx, server), HQ_OK);
    ASSERT_EQ(shtcFireServerEnd(&hatcherRef, &ctx, server), HQ_OK) << "an end heard once";
  }
  // No launched server has this id, so not even the administrator may hear it; a fifth entry in
  // that list would fail the comparison.
  ASSERT_EQ(shtcFireServerStart(&hatcherRef, &ctx, unknown), HQ_OK);
  // Flushes the waiting events, so the sinks are complete before they are read.
  component.hatcherEvents.componentEnding(&ctx);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    std::vector<uint16_t> heard;
    for (const RuntimeSink::Delivered& d : sinks[i].delivered) heard.push_back(d.event);
    EXPECT_EQ(heard, cases[i].heard);
  }
}

// The caller is dave again, who hears nothing in the test above; with accessSecurity not switched
// on here, both the start and the end reach him, hence the count of 2.
TEST_F(InfoEventAudience, WithoutAccessSecurityEveryoneHearsEverything) {
  const RuxUuid current = idOf(launch(u"Logical", u"Current", u"alice"));
  FixedSession caller(u"dave");
  RuntimeSink sink;
  subscribe(&caller, &sink);
  ASSERT_EQ(shtcFireServerStart(&hatcherRef, &ctx, current), HQ_OK);
  ASSERT_EQ(shtcFireServerEnd(&hatcherRef, &ctx, current), HQ_OK);
  component.hatcherEvents.componentEnding(&ctx);
  EXPECT_EQ(sink.count(), 2u);
}

}  // namespace
}  // namespace hq::testing
