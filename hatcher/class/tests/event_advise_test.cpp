// Subscribers of the remote-call runtime on the component's outgoing interfaces: where their
// sinks go, how they end, and what each event hands them.
#include "hatcher/class/event_remote_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hatcher/class/server_hatcher_class.h"
#include "hatcher/class/server_hatcher_desc.h"
#include "hatcher/class/tests/event_fixture.h"
#include "hatcher/class/tests/runtime_sink.h"
#include "runtime/testsupport/fixed_session.h"

namespace hq::testing {
namespace {

constexpr RuxUuid kHatcherEvents = ruxUuidFromText("C45D6299-73D7-4D5F-9FB6-309B321D1B57");
constexpr RuxUuid kLogEvents = ruxUuidFromText("6C7FA763-2FAD-404C-B6AD-4AFEFC779C72");

// Calls advise and unadvise the way the runtime does, through the class object's base interface,
// on the fixture's component reference and context. Who the caller is comes from `ctx` alone, so a
// test changes connection, user or session there before it calls.
class EventAdvise : public EventFixture {
 protected:
  Status advise(const RuxUuid& iid, RuntimeSink* sink, uint32_t* cookie) {
    return runtimeView.advise(&compRef, &ctx, iid, sink, cookie);
  }
  Status unadvise(const RuxUuid& iid, uint32_t cookie) {
    return runtimeView.unadvise(&compRef, &ctx, iid, cookie);
  }

  // These tests never make a component through the class object, so it is given no pool.
  ServerHatcherClass classObject{nullptr};
  RuxClassObject& runtimeView = classObject;
};

// Seven places exist on an interface, and the cookie is the index of the place taken. Index 0 goes
// last, after 1 to 6, and a place that was let go can be taken again.
TEST_F(EventAdvise, SinksTakeOneToSixThenZeroThenAreRefused) {
  RuntimeSink sinks[8];
  const uint32_t expected[] = {1, 2, 3, 4, 5, 6, 0};
  for (size_t i = 0; i < 7; ++i) {
    // Preset to a number that is no index: 0 is a valid answer, so a cookie left at 0 could hide a
    // missing write.
    uint32_t cookie = 99;
    ASSERT_EQ(advise(kHatcherEvents, &sinks[i], &cookie), HQ_OK);
    EXPECT_EQ(cookie, expected[i]);
  }
  uint32_t cookie = 99;
  EXPECT_EQ(advise(kHatcherEvents, &sinks[7], &cookie), HQ_E_RUX_ADVISE_LIMIT);
  EXPECT_EQ(sinks[7].releases, 0) << "a refused sink stays the runtime's";

  // Cookie 3 belongs to `sinks[2]`, since the array counts from 0 and the places were handed out
  // from 1.
  ASSERT_EQ(unadvise(kHatcherEvents, 3), HQ_OK);
  EXPECT_EQ(sinks[2].releases, 1);
  EXPECT_EQ(unadvise(kHatcherEvents, 3), HQ_E_RUX_UNKNOWN_SUBSCRIPTION);
  // With the other six places taken, the freed 3 is the one left, and the sink refused above gets
  // it.
  ASSERT_EQ(advise(kHatcherEvents, &sinks[7], &cookie), HQ_OK);
  EXPECT_EQ(cookie, 3u);
  ASSERT_EQ(shtcFireServerEnd(&compRef, &ctx, kServer), HQ_OK);

  drain();  // the component's end lets go of every sink, once
  for (size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sinks[i].releases, 1);
    // `sinks[2]` left before the event was fired and sees none; `sinks[7]` came in its place
    // before the firing and sees it like the others.
    EXPECT_EQ(sinks[i].count(), i == 2 ? 0u : 1u);
  }
}

// Subscribers of connections: one per connection, two per user, and index 0 only for an
// administrator, so that one user's connections never lock the administrator out.
TEST_F(EventAdvise, ConnectionsAndUsersAreBoundedAndIndexZeroIsTheAdministrators) {
  // One subscription attempt. The rows run in order on the same component, so each answer depends
  // on the places taken by the rows above it; `index` is compared only where the status is HQ_OK.
  struct Case {
    uint64_t connection;
    const char16_t* user;
    uint8_t administrator;
    Status status;
    uint32_t index;
  } const cases[] = {
      {1, u"mallory", 0, HQ_OK, 1},
      {1, u"mallory", 0, HQ_E_RUX_ADVISE_LIMIT, 0},  // the same connection again
      {2, u"mallory", 0, HQ_OK, 2},
      {3, u"mallory", 0, HQ_E_RUX_ADVISE_LIMIT, 0},  // a third of the same user
      {4, u"eve", 0, HQ_OK, 3},
      {5, u"eve", 0, HQ_OK, 4},
      {6, u"trent", 0, HQ_OK, 5},
      {7, u"trent", 0, HQ_OK, 6},
      {8, u"peggy", 0, HQ_E_RUX_ADVISE_LIMIT, 0},  // index 0 is kept
      {9, u"root", 1, HQ_OK, 0},
      {10, u"root", 1, HQ_E_RUX_ADVISE_LIMIT, 0},  // nothing free
  };
  // Held by pointer so that the addresses stay put while the vectors grow: the context points at a
  // session, and the component keeps the accepted sinks beyond their round of the loop.
  std::vector<std::unique_ptr<FixedSession>> sessions;
  std::vector<std::unique_ptr<RuntimeSink>> sinks;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connection);
    sessions.push_back(std::make_unique<FixedSession>(c.user, c.administrator));
    sinks.push_back(std::make_unique<RuntimeSink>());
    ctx.session = sessions.back().get();
    ctx.userName = c.user;
    ctx.userNameLength = static_cast<uint32_t>(std::u16string_view(c.user).size());
    ctx.connectionId = c.connection;
    uint32_t cookie = 99;
    ASSERT_EQ(advise(kHatcherEvents, sinks.back().get(), &cookie), c.status);
    if (c.status == HQ_OK) EXPECT_EQ(cookie, c.index);
  }
  // Connection 0 stands for the runtime itself, which may end a subscription that connection 1
  // made.
  ctx.connectionId = 0;
  ASSERT_EQ(unadvise(kHatcherEvents, 1), HQ_OK);
  // Connection 3 was refused above because mallory already had indexes 1 and 2. With 1 given back
  // the user is down to one subscription, so the same connection now gets in and takes the freed
  // index.
  ctx.connectionId = 3;
  ctx.userName = u"mallory";
  ctx.userNameLength = 7;
  ctx.session = sessions[0].get();
  uint32_t cookie = 99;
  EXPECT_EQ(advise(kHatcherEvents, sinks[2].get(), &cookie), HQ_OK) << "a place its user let go";
  EXPECT_EQ(cookie, 1u);
  // The sessions end with this test body while the context belongs to the fixture, so the pointer
  // is cleared first.
  ctx.session = nullptr;
  drain();
}

// A cookie is a small guessable index, so knowing it is not enough: the subscription must be one
// made through the runtime, on the same interface, and by the calling connection or ended by
// connection 0.
TEST_F(EventAdvise, UnadviseEndsOnlyTheCallersOwnSubscription) {
  // Put straight into place 1, past the runtime's advise, so the place is occupied and yet cookie
  // 1 names no subscription of the runtime.
  auto local = std::make_shared<RecordingEventSink>();
  ASSERT_EQ(component.hatcherEvents.advise(1, local), HQ_OK);
  EXPECT_EQ(unadvise(kHatcherEvents, 1), HQ_E_RUX_UNKNOWN_SUBSCRIPTION) << "an in-process sink";
  // One past the highest index, 6.
  EXPECT_EQ(unadvise(kHatcherEvents, 7), HQ_E_RUX_UNKNOWN_SUBSCRIPTION);
  EXPECT_EQ(component.hatcherEvents.sinks()[1], local);

  RuntimeSink sink;
  uint32_t cookie = 0;
  ctx.connectionId = 5;
  ASSERT_EQ(advise(kHatcherEvents, &sink, &cookie), HQ_OK);
  EXPECT_EQ(unadvise(kLogEvents, cookie), HQ_E_RUX_UNKNOWN_SUBSCRIPTION) << "the other interface";
  // The right cookie and interface, but another connection than the 5 that subscribed.
  ctx.connectionId = 6;
  EXPECT_EQ(unadvise(kHatcherEvents, cookie), HQ_E_RUX_UNKNOWN_SUBSCRIPTION);
  EXPECT_EQ(sink.releases, 0);
  ctx.connectionId = 0;  // the runtime itself, ending the connection's subscriptions
  EXPECT_EQ(unadvise(kHatcherEvents, cookie), HQ_OK);
  EXPECT_EQ(sink.releases, 1);
}

// An interface that is not one of the outgoing ones and a reference without a component have
// statuses of their own, apart from the unknown subscription.
TEST_F(EventAdvise, OtherInterfacesAndAGoneComponentAreRefused) {
  RuntimeSink sink;
  uint32_t cookie = 0;
  const RuxUuid incoming = kServerHatcherClass.interfaces[0].iid;
  EXPECT_EQ(advise(incoming, &sink, &cookie), HQ_E_RUX_NO_INTERFACE);
  EXPECT_EQ(unadvise(incoming, 1), HQ_E_RUX_NO_INTERFACE);
  // A reference can outlive its component; clearing the pointer gives that state without ending
  // the fixture's component.
  compRef.component = nullptr;
  EXPECT_EQ(advise(kHatcherEvents, &sink, &cookie), HQ_E_RUX_COMPONENT_GONE);
  EXPECT_EQ(unadvise(kHatcherEvents, 1), HQ_E_RUX_COMPONENT_GONE);
  compRef.component = &component;
  // None of the refusals took over the sink, so it is still the caller's to release.
  EXPECT_EQ(sink.releases, 0);
}

// Descriptor indexes count within one interface: kServerEnd and kEventLogged are both 3. That is
// why a separate sink listens on each interface, and why the arguments are checked along with the
// number.
TEST_F(EventAdvise, EachEventReachesTheRuntimeByItsDescriptorIndex) {
  EXPECT_EQ(shtcEventDescriptorIndex(ShtcEvent::kServerEnd), 3);
  EXPECT_EQ(shtcEventDescriptorIndex(ShtcEvent::kServerFailed), 4);
  EXPECT_EQ(shtcEventDescriptorIndex(ShtcEvent::kServerStart), 5);
  EXPECT_EQ(shtcEventDescriptorIndex(ShtcEvent::kEventLogged), 3);
  RuntimeSink hatcher, log;
  uint32_t cookie = 0;
  ASSERT_EQ(advise(kHatcherEvents, &hatcher, &cookie), HQ_OK);
  ASSERT_EQ(advise(kLogEvents, &log, &cookie), HQ_OK);
  ASSERT_EQ(shtcFireServerEnd(&compRef, &ctx, kServer), HQ_OK);
  ASSERT_EQ(shtcFireServerFailed(&compRef, &ctx, u"Logical", u"Server A"), HQ_OK);
  ASSERT_EQ(shtcFireServerStart(&compRef, &ctx, kServer), HQ_OK);
  ASSERT_EQ(shtcFireEventLogged(&compRef, &ctx, u"App.X", u"ERROR", {u"one", u"two"}), HQ_OK);
  // Delivery is queued, so what the sinks received is complete only after the drain.
  drain();
  ASSERT_EQ(hatcher.delivered.size(), 3u);
  EXPECT_EQ(hatcher.delivered[0].event, 3);
  EXPECT_EQ(hatcher.delivered[0].kinds, std::vector<uint32_t>{RUX_ARG_UUID});
  EXPECT_EQ(hatcher.delivered[0].id, kServer);
  EXPECT_EQ(hatcher.delivered[1].event, 4);
  EXPECT_EQ(hatcher.delivered[1].kinds, (std::vector<uint32_t>{RUX_ARG_STRING, RUX_ARG_STRING}));
  EXPECT_EQ(hatcher.delivered[1].texts, (std::vector<std::u16string>{u"Logical", u"Server A"}));
  EXPECT_EQ(hatcher.delivered[2].event, 5);
  EXPECT_EQ(hatcher.delivered[2].id, kServer);
  ASSERT_EQ(log.delivered.size(), 1u);
  EXPECT_EQ(log.delivered[0].event, 3);
  // The kinds keep the order of the arguments, while the recorded values are split: both strings
  // land in `texts` and the message parts in `array`.
  EXPECT_EQ(log.delivered[0].kinds,
            (std::vector<uint32_t>{RUX_ARG_STRING, RUX_ARG_STRING, RUX_ARG_ARRAY}));
  EXPECT_EQ(log.delivered[0].texts, (std::vector<std::u16string>{u"App.X", u"ERROR"}));
  EXPECT_EQ(log.delivered[0].array, (std::vector<std::u16string>{u"one", u"two"}));
}

// A queued event reaches the runtime after the firer returned and its caller's texts changed:
// the values it gets must be the call's own copies (AddressSanitizer judges).
TEST_F(EventAdvise, AQueuedEventOutlivesItsFirer) {
  RuntimeSink sink;
  uint32_t cookie = 0;
  ASSERT_EQ(advise(kHatcherEvents, &sink, &cookie), HQ_OK);
  auto gate = std::make_shared<GateSink>();
  ASSERT_EQ(component.hatcherEvents.advise(0, gate), HQ_OK);  // queued before the runtime's
  {
    // Both strings live on the heap and die with this block, while the gate still holds the event
    // back; a pointer kept into them would dangle by the time of delivery.
    auto logical = std::make_unique<std::u16string>(u"Logical server");
    auto server = std::make_unique<std::u16string>(u"Server component");
    ASSERT_EQ(shtcFireServerFailed(&compRef, &ctx, *logical, *server), HQ_OK);
  }
  EXPECT_EQ(sink.count(), 0u);
  // Opened only now that the strings are gone, so the delivery below has nothing but copies to
  // read.
  gate->open.set_value();
  drain();
  ASSERT_EQ(sink.delivered.size(), 1u);
  EXPECT_EQ(sink.delivered[0].texts,
            (std::vector<std::u16string>{u"Logical server", u"Server component"}));
}

// Firers on several threads while subscribers come and go: every sink is released exactly once
// and nothing races (ThreadSanitizer judges).
TEST_F(EventAdvise, SubscribersComeAndGoWhileEventsFire) {
  logger.ownLevel = LOG_OFF;  // drops of a full queue are logged from several threads
  constexpr int kRounds = 50;
  // Sized once and never grown, so the sink addresses given to advise stay valid for the whole
  // test.
  std::vector<RuntimeSink> sinks(kRounds);
  std::atomic<bool> done{false};
  std::vector<std::thread> firers;
  for (uint32_t kind : {0u, 1u})
    firers.emplace_back([&, kind] {
      ScopedTaskKind task(kind);
      CallCtx own;  // a call context is its thread's
      own.appLogger = &callerLogger;
      while (!done) shtcFireServerStart(&compRef, &own, kServer);
    });
  // Just one of these sinks is subscribed at a time, so the limit is never met and each advise
  // must succeed. How many events a sink sees depends on timing and is not checked.
  for (RuntimeSink& sink : sinks) {
    uint32_t cookie = 0;
    ASSERT_EQ(advise(kHatcherEvents, &sink, &cookie), HQ_OK);
    std::this_thread::yield();
    ASSERT_EQ(unadvise(kHatcherEvents, cookie), HQ_OK);
  }
  done = true;
  // Joined before the drain, so that no firer can queue another event behind it or use the
  // component while it ends.
  for (std::thread& thread : firers) thread.join();
  drain();
  for (RuntimeSink& sink : sinks) EXPECT_EQ(sink.releases, 1);
}

}  // namespace
}  // namespace hq::testing
