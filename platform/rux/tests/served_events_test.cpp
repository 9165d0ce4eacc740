// Subscribers over served connections: a class whose outgoing interface takes the runtime's
// sinks, fired at from the test's threads, subscribed to through a class proxy.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/rux/serving/remote_event_sink.h"
#include "platform/rux/tests/serving_fixture.h"
#include "platform/rux/transport/class_proxy.h"

namespace hq::testing {
namespace {

using namespace std::chrono_literals;

inline constexpr RuxUuid kTickingClsid = ruxUuidFromText("6F1C2A10-0000-4000-8000-000000000002");
inline constexpr RuxUuid kClockIid = ruxUuidFromText("6F1C2A10-0000-4000-8000-0000000000C1");
inline constexpr RuxUuid kTicksIid = ruxUuidFromText("6F1C2A10-0000-4000-8000-0000000000C2");

inline constexpr std::array<RuxMethodDesc, 1> kTickingMethods = {{
    {"Clock.Ping", "Ping", false, RuxStubVariant::kPlain, RuxTraceForm::kFull, {}},
}};
inline constexpr std::array<RuxInterfaceDesc, 2> kTickingInterfaces = {{
    {"Clock", 0, kClockIid, false, -1, {{{3, 0}}}},
    {"Ticks", 0, kTicksIid, true, -1, {}, {},
     {{{3, "Tick", {P{" id=", RUX_ARG_UUID}}},
       {4, "Said", {P{" name=", RUX_ARG_STRING}, P{" level=", RUX_ARG_STRING},
                    P{" lines=", RUX_ARG_ARRAY, RUX_ARRAY_STRING}}}}}},
}};
inline constexpr RuxClassDesc kTickingClass{"Ticking", kTickingClsid, kTickingMethods,
                                            kTickingInterfaces};

// A source of two sink places, as a class keeps them: the cookie is the place's index.
class TickingClass final : public RuxClassObject {
 public:
  static constexpr uint32_t kPlaces = 2;

  Status init(CompRef*, CallCtx*, void*) override { return HQ_OK; }
  Status classNew(CallCtx*, CompRef**) override { return HQ_E_NOT_SUPPORTED; }
  Status finalRelease(CallCtx*, CompRef*) override { return HQ_OK; }
  Status queryInterface(CompRef*, CallCtx*, const RuxUuid*, RuxInterface**) override {
    return HQ_E_RUX_NO_INTERFACE;
  }
  const RuxClassDesc& description() const override { return kTickingClass; }
  void invoke(size_t, CallRecord* record, CallCtx*) override { record->result = HQ_OK; }

  Status advise(CompRef*, CallCtx* ctx, const RuxUuid& eventIid, RuxEventSink* sink,
                uint32_t* cookie) override {
    EXPECT_NE(ctx->connectionId, 0u);
    if (!(eventIid == kTicksIid)) return HQ_E_RUX_NO_INTERFACE;
    std::lock_guard lock(mutex_);
    for (uint32_t place = 0; place < kPlaces; ++place)
      if (!sinks_[place]) {
        sinks_[place] = sink;
        *cookie = place;
        changed_.notify_all();
        return HQ_OK;
      }
    return HQ_E_RUX_ADVISE_LIMIT;
  }
  Status unadvise(CompRef*, CallCtx*, const RuxUuid& eventIid, uint32_t cookie) override {
    if (!(eventIid == kTicksIid) || cookie >= kPlaces) return HQ_E_INVALID_ARG;
    std::lock_guard lock(mutex_);
    if (!sinks_[cookie]) return HQ_E_INVALID_ARG;
    sinks_[cookie]->release();
    sinks_[cookie] = nullptr;
    changed_.notify_all();
    return HQ_OK;
  }

  // Delivers to every sink under the source's lock (a sink never waits); the statuses.
  std::vector<Status> fire(uint16_t event, const std::vector<RuxEventValue>& values) {
    std::lock_guard lock(mutex_);
    std::vector<Status> statuses;
    for (RuxEventSink* sink : sinks_)
      if (sink) statuses.push_back(sink->deliver(event, values.data(), uint32_t(values.size())));
    return statuses;
  }
  std::vector<Status> tick(const RuxUuid& id) {
    RuxEventValue value;
    value.kind = RUX_ARG_UUID;
    value.id = id;
    return fire(3, {value});
  }
  bool waitForSinks(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return advised() == count; });
  }
  size_t sinks() {
    std::lock_guard lock(mutex_);
    return advised();
  }
  RuxEventSink* sink(uint32_t place) {
    std::lock_guard lock(mutex_);
    return sinks_[place];
  }
  // The component's end: the source lets go of every sink.
  void letGo() {
    std::lock_guard lock(mutex_);
    for (RuxEventSink*& sink : sinks_)
      if (sink) std::exchange(sink, nullptr)->release();
  }

 private:
  size_t advised() const { return size_t(std::count_if(sinks_.begin(), sinks_.end(),
                                                       [](auto* sink) { return sink; })); }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::array<RuxEventSink*, kPlaces> sinks_{};
};

RuxUuid idOf(uint8_t n) {
  RuxUuid id{};
  id.bytes[0] = n;
  return id;
}

// The counts of the drop runs a log holds, in the order logged.
std::vector<uint64_t> dropCounts(const std::string& log) {
  const std::string tail = " events for subscription ";
  std::vector<uint64_t> counts;
  for (size_t at = log.find(tail); at != std::string::npos; at = log.find(tail, at + 1)) {
    size_t digits = log.find_last_not_of("0123456789", at - 1) + 1;
    counts.push_back(std::stoull(log.substr(digits, at - digits)));
  }
  return counts;
}

// The events a proxy's handler received: names and values.
class Heard {
 public:
  transport::ProxyEventHandler handler() {
    return [this](std::string_view event, const std::vector<wire::CallValue>& values) {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(event), values});
      changed_.notify_all();
    };
  }
  std::vector<std::pair<std::string, std::vector<wire::CallValue>>> waitFor(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::vector<wire::CallValue>>> events_;
};

class ServedEvents : public ServingFixture {
 protected:
  void SetUp() override {
    ServingFixture::SetUp();
    CallCtx ctx = contextOf("tester");
    ASSERT_EQ(ctx.objOps->newCompRef(&ticking, &ctx, &clock), HQ_OK);
    ASSERT_EQ(ctx.objOps->registerComponent(&ctx, 1, clock), HQ_OK);
    hqRuxCtxEnd(&ctx);
  }
  void TearDown() override {
    served.reset();
    ticking.letGo();
    CallCtx ctx = contextOf("tester");
    EXPECT_EQ(ctx.objOps->registerComponent(&ctx, 0, clock), HQ_OK);
    EXPECT_EQ(clock->useCount.load(), 1u);
    ctx.objOps->destroyCompRef(&ctx, clock);
    hqRuxCtxEnd(&ctx);
    ServingFixture::TearDown();
  }
  // A subscriber that reads nothing for as long as its firer takes: on a loaded machine that
  // outlasts the send time-out, and the connection that ends cancels the subscription under the
  // firer. A test is ended long before this time-out could be.
  transport::ConnectionOptions servedOptions() override {
    transport::ConnectionOptions options;
    options.sendTimeout = std::chrono::hours(24);
    return options;
  }
  Client connectClock() {
    wire::Hello hello;
    helloFor(&hello, kTickingClsid);
    Client client = connect(*served, hello);
    EXPECT_EQ(client.status, HQ_OK);
    return client;
  }

  TickingClass ticking;
  CompRef* clock = nullptr;
};

TEST_F(ServedEvents, EventsReachTheSubscriberByNameWithTheirValuesUntilTheUnadvise) {
  Client client = connectClock();
  Heard heard;
  transport::ClassProxy proxy(kTickingClass, *client.connection, client.root);
  uint32_t cookie = 0;
  ASSERT_EQ(proxy.advise("Ticks_1_0", heard.handler(), &cookie), HQ_OK);
  ASSERT_EQ(ticking.sinks(), 1u);

  EXPECT_EQ(ticking.tick(idOf(7)), std::vector<Status>{HQ_OK});
  const std::u16string lines[] = {u"first", u"second"};
  std::vector<RuxEventValue> said(3);
  said[0].kind = said[1].kind = RUX_ARG_STRING;
  said[0].text = u"hatcher";
  said[1].text = u"WARN";
  said[2].kind = RUX_ARG_ARRAY;
  said[2].array = lines;
  said[2].arrayCount = 2;
  EXPECT_EQ(ticking.fire(4, said), std::vector<Status>{HQ_OK});

  auto events = heard.waitFor(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "Tick");
  EXPECT_EQ(std::get<RuxUuid>(events[0].second.at(0).data), idOf(7));
  EXPECT_EQ(events[1].first, "Said");
  ASSERT_EQ(events[1].second.size(), 3u);
  EXPECT_EQ(std::get<std::optional<std::u16string>>(events[1].second[1].data), u"WARN");
  const auto& texts = std::get<std::optional<wire::WireElements>>(events[1].second[2].data);
  EXPECT_EQ(std::get<std::vector<std::u16string>>(*texts),
            (std::vector<std::u16string>{u"first", u"second"}));

  EXPECT_EQ(proxy.unadvise(cookie), HQ_OK);
  EXPECT_EQ(ticking.sinks(), 0u);
  EXPECT_EQ(proxy.advise("Ticks", heard.handler(), &cookie), HQ_OK);  // the place is free again
}

TEST_F(ServedEvents, RefusedAdvisesReachTheSubscriber) {
  Client client = connectClock();
  transport::ClassProxy proxy(kTickingClass, *client.connection, client.root);
  Heard heard;
  uint32_t cookie = 0;
  EXPECT_EQ(proxy.advise("Clock", heard.handler(), &cookie), HQ_E_RUX_NO_INTERFACE);
  EXPECT_EQ(client.connection->advise(client.root, kClockIid, {}, &cookie),
            HQ_E_RUX_NO_INTERFACE);  // an incoming interface takes no subscribers
  for (uint32_t i = 0; i < TickingClass::kPlaces; ++i)
    ASSERT_EQ(proxy.advise("Ticks", heard.handler(), &cookie), HQ_OK);
  EXPECT_EQ(proxy.advise("Ticks", heard.handler(), &cookie), HQ_E_RUX_ADVISE_LIMIT);

  Client other = connect();  // the recording class has no outgoing interface
  EXPECT_EQ(other.connection->advise(other.root, kTicksIid, {}, &cookie), HQ_E_RUX_NO_INTERFACE);
}

TEST_F(ServedEvents, TheEndOfTheConnectionUnadvisesEverySinkItAdvised) {
  Client client = connectClock();
  uint32_t cookie = 0;
  for (uint32_t i = 0; i < TickingClass::kPlaces; ++i)
    ASSERT_EQ(client.connection->advise(client.root, kTicksIid, [](uint16_t, auto) {}, &cookie),
              HQ_OK);
  client.connection->close();
  EXPECT_TRUE(ticking.waitForSinks(0));
  // A firer that comes while the source still held a sink of the gone connection loses nothing.
  EXPECT_TRUE(ticking.tick(idOf(1)).empty());
}

TEST_F(ServedEvents, ValuesNoEventCarriesAreRefusedToTheFirer) {
  Client client = connectClock();
  uint32_t cookie = 0;
  ASSERT_EQ(client.connection->advise(client.root, kTicksIid, [](uint16_t, auto) {}, &cookie),
            HQ_OK);
  RuxEventValue number;
  number.kind = RUX_ARG_I32;
  EXPECT_EQ(ticking.fire(3, {number}), std::vector<Status>{HQ_E_RUX_VALUE_KIND});
}

// The subscriber's reader is held at its first event, so it reads nothing more: the firer goes
// on and the events beyond what the socket and the queue hold are dropped. Whether an event fits
// depends on how far the connection's writer got, so the test reads each event's fate from the
// sink's count and expects each run of drops logged once, with its count, when the next event
// fits, and never while it lasts.
TEST_F(ServedEvents, EventsASubscriberDoesNotReadAreDroppedCountedAndLoggedOnce) {
  Gate reading;
  std::mutex mutex;
  std::condition_variable heard;
  size_t received = 0;
  bool probeHeard = false;
  uint32_t cookie = 0;
  // Made after what its handler uses, so its end (which joins the reader that runs the handler)
  // comes first.
  Client client = connectClock();
  ASSERT_EQ(client.connection->advise(
                client.root, kTicksIid,
                [&](uint16_t, std::vector<wire::CallValue> values) {
                  if (std::get<RuxUuid>(values[0].data) == idOf(1)) reading.waitOpen();
                  std::lock_guard lock(mutex);
                  ++received;
                  if (std::get<RuxUuid>(values[0].data) == idOf(3)) probeHeard = true;
                  heard.notify_all();
                },
                &cookie),
            HQ_OK);
  ASSERT_EQ(ticking.sinks(), 1u);
  auto& sink = *static_cast<rux::RemoteEventSink*>(ticking.sink(0));

  const std::vector<std::u16string> lines(64, std::u16string(64, u'x'));
  std::vector<RuxEventValue> tick(2);
  tick[0].kind = RUX_ARG_UUID;
  tick[0].id = idOf(1);
  tick[1].kind = RUX_ARG_ARRAY;
  tick[1].array = lines.data();
  tick[1].arrayCount = uint32_t(lines.size());
  EXPECT_EQ(ticking.fire(3, tick), std::vector<Status>{HQ_OK});
  reading.waitForWaiters(1);

  // One firer: the sink's count tells which events were dropped; a run ends when one fits.
  tick[0].id = idOf(2);
  constexpr size_t kFired = 3000;
  std::vector<uint64_t> endedRuns;
  uint64_t run = 0;
  for (size_t i = 1; i < kFired; ++i) {
    uint64_t before = sink.dropped();
    EXPECT_EQ(ticking.fire(3, tick), std::vector<Status>{HQ_OK});
    if (sink.dropped() != before) ++run;
    else if (run != 0) endedRuns.push_back(std::exchange(run, 0));
  }
  const uint64_t dropped = sink.dropped();
  ASSERT_GT(run, 0u);  // the socket and the queue are full: the last events were dropped
  EXPECT_EQ(dropCounts(logText()), endedRuns);  // the last run has not ended

  reading.open();
  std::unique_lock lock(mutex);
  EXPECT_TRUE(heard.wait_for(lock, 60s, [&] { return received == kFired - dropped; }));
  lock.unlock();
  EXPECT_EQ(ticking.tick(idOf(3)), std::vector<Status>{HQ_OK});  // the queue is empty: it fits
  EXPECT_EQ(sink.dropped(), dropped);
  lock.lock();
  EXPECT_TRUE(heard.wait_for(lock, 60s, [&] { return probeHeard; }));
  EXPECT_EQ(received, kFired - dropped + 1);
  lock.unlock();
  endedRuns.push_back(run);
  EXPECT_EQ(dropCounts(logText()), endedRuns);
}

// Several connections subscribe and firing threads fire at once while connections come and go.
TEST_F(ServedEvents, ManySubscribersAndFirersAtOnce) {
  std::atomic<bool> firing{true};
  std::vector<std::thread> firers;
  for (int f = 0; f < 3; ++f)
    firers.emplace_back([&, f] {
      while (firing) ticking.tick(idOf(uint8_t(f)));
    });
  for (int round = 0; round < 6; ++round) {
    Client client = connectClock();
    Heard heard;
    transport::ClassProxy proxy(kTickingClass, *client.connection, client.root);
    uint32_t cookie = 0;
    ASSERT_EQ(proxy.advise("Ticks", heard.handler(), &cookie), HQ_OK);
    EXPECT_FALSE(heard.waitFor(10).empty());
    if (round % 2) {
      EXPECT_EQ(proxy.unadvise(cookie), HQ_OK);
    }
    client.connection->close();
  }
  firing = false;
  for (std::thread& firer : firers) firer.join();
  EXPECT_TRUE(ticking.waitForSinks(0));
}

}  // namespace
}  // namespace hq::testing
