// The ServerHatcher's event forwarders: each event of its outgoing interfaces reaches every COM
// sink advised on the connection point as COM values, converted once per event, and a sink may
// unadvise itself from inside its event.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "hatcher/class/com/com_events.h"
#include "hatcher/class/server_hatcher_class.h"
#include "hatcher/class/server_hatcher_desc.h"
#include "hatcher/class/tests/event_fixture.h"
#include "runtime/testsupport/recording_com_engine.h"
#include "shtc_com_interfaces.h"

namespace hq {
namespace {

using testing::RecordingComEngine;

// The uuid the event tests pass as the server. Its digits come back unchanged in the expected sink
// lines, so the two spellings must stay equal if it is edited.
constexpr RuxUuid kServer = ruxUuidFromText("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");

// A runtime string or array of strings the test owns, as the engine's cells carry them.
class RuntimeValues {
 public:
  // Builds the string in a buffer of 32-bit words: two words ahead of the text's share, then the
  // units, a two-byte terminator and rounding up. For "LogicalA" that is 16 bytes, (16 + 2 + 3) /
  // 4 = 5, so 7 words. The buffer starts zeroed, so the terminator needs no write. The pointer
  // outlives later calls, because growing storage_ moves the inner vectors without moving their
  // heap buffers.
  RuxString* text(std::u16string_view units) {
    auto& words = storage_.emplace_back(2 + (units.size() * 2 + 2 + 3) / 4, 0);
    auto* made = reinterpret_cast<RuxString*>(words.data());
    made->byteCount = static_cast<uint32_t>(units.size() * 2);
    std::memcpy(made->text(), units.data(), units.size() * 2);
    return made;
  }
  RuxArray* lines(const std::vector<std::u16string>& texts) {
    auto& strings = arrays_.emplace_back();
    // text() grows only storage_, so the reference into arrays_ holds throughout the loop. The
    // data pointer is taken after the last push_back, since an earlier one could be left behind by
    // a reallocation.
    for (const auto& each : texts) strings.push_back(text(each));
    auto& array = heads_.emplace_back(std::make_unique<RuxArray>());
    *array = {strings.size(), strings.data(), RUX_ARRAY_STRING};
    return array.get();
  }

 private:
  std::vector<std::vector<uint32_t>> storage_;
  std::vector<std::vector<RuxString*>> arrays_;
  // The heads are held by pointer because callers keep the address of the RuxArray itself, which
  // would move if the vector stored it by value.
  std::vector<std::unique_ptr<RuxArray>> heads_;
};

// A session whose lifetime is the fixture's, so its reference count does nothing. What the tests
// vary is the state, above all its nativeStrings flag.
class Session final : public RuxSession {
 public:
  void addRef() override {}
  void release() override {}
  RuxAuthorization* authorization() override { return nullptr; }
  const char16_t* userName(uint32_t* length) override {
    *length = 0;
    return u"";
  }
  RuxSessionState* sessionState() override { return &state; }
  RuxSessionState state;
};

// A connection point with a plain list under its own lock, as the engine's: the forwarders see
// it only through snapshotSinks and binding().
class Point final : public ComConnPoint {
 public:
  explicit Point(ComBinding* binding) : binding_(binding) {}
  com::HRESULT QueryInterface(com::REFIID, void**) override { return com::E_NOINTERFACE; }
  com::ULONG AddRef() override { return ++count; }
  com::ULONG Release() override { return --count; }
  com::HRESULT GetConnectionInterface(com::IID*) override { return com::E_NOTIMPL; }
  com::HRESULT GetConnectionPointContainer(com::IConnectionPointContainer**) override {
    return com::E_NOTIMPL;
  }
  // Keeps the sink pointer exactly as passed, without asking it for an interface, and takes one
  // reference that Unadvise gives back. Cookies count up from 1, so the 0 the fixture starts from
  // stands for no connection.
  com::HRESULT Advise(com::IUnknown* sink, com::DWORD* cookie) override {
    std::lock_guard lock(mutex_);
    sink->AddRef();
    *cookie = next_++;
    sinks_.emplace_back(*cookie, sink);
    return com::S_OK;
  }
  // Removes the entry under the lock but releases the sink after leaving it. An unknown cookie, or
  // one already used, changes nothing and answers CONNECT_E_NOCONNECTION.
  com::HRESULT Unadvise(com::DWORD cookie) override {
    com::IUnknown* gone = nullptr;
    {
      std::lock_guard lock(mutex_);
      for (auto it = sinks_.begin(); it != sinks_.end(); ++it)
        if (it->first == cookie) {
          gone = it->second;
          sinks_.erase(it);
          break;
        }
    }
    if (!gone) return com::CONNECT_E_NOCONNECTION;
    // The mutex is not recursive, so a sink whose Release called back into the point would
    // deadlock if this ran inside the locked block.
    gone->Release();
    return com::S_OK;
  }
  com::HRESULT EnumConnections(com::IEnumConnections**) override { return com::E_NOTIMPL; }
  // Returns how many sinks are advised, not how many were written: with three sinks and a capacity
  // of 1 it writes one pointer and answers 3. Each pointer written carries a reference the caller
  // must release, which keeps a sink usable even if it is unadvised during the delivery.
  uint32_t snapshotSinks(com::IUnknown** out, uint32_t capacity) override {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < sinks_.size() && i < capacity; ++i) {
      out[i] = sinks_[i].second;
      out[i]->AddRef();
    }
    return static_cast<uint32_t>(sinks_.size());
  }
  ComBinding* binding() override { return binding_; }

  // Starts at 1 for the fixture's own hold. Release never deletes, as the point is a fixture
  // member.
  int count = 1;

 private:
  ComBinding* binding_;
  std::mutex mutex_;
  std::vector<std::pair<com::DWORD, com::IUnknown*>> sinks_;
  com::DWORD next_ = 1;
};

// A null BSTR reads as empty text, since SysStringLen answers 0 for it. Going by the stored length
// keeps embedded zero units in the comparison.
std::u16string textOf(com::BSTR text) { return {text ? text : u"", com::SysStringLen(text)}; }

// Records the events as text lines. It lives on the test's stack, so Release only counts, and refs
// starts at 0 so that its value is exactly the references others still hold.
class HatcherSink final : public ComHatcherEvents_1_0 {
 public:
  com::HRESULT QueryInterface(com::REFIID, void**) override { return com::E_NOINTERFACE; }
  com::ULONG AddRef() override { return ++refs; }
  com::ULONG Release() override { return --refs; }
  com::HRESULT ServerEnd(com::BSTR server) override { return note(u"ServerEnd " + textOf(server)); }
  com::HRESULT ServerFailed(com::BSTR logical, com::BSTR component) override {
    // The raw pointers are kept for comparing addresses only. A converted string may be freed once
    // the event returns, so its text is copied into the line during the call.
    texts.push_back(logical);
    texts.push_back(component);
    return note(u"ServerFailed " + textOf(logical) + u" " + textOf(component));
  }
  com::HRESULT ServerStart(com::BSTR server) override {
    return note(u"ServerStart " + textOf(server));
  }

  std::vector<std::u16string> seen;
  std::vector<com::BSTR> texts;  // the strings ServerFailed was handed
  std::function<void()> during;  // runs inside each event
  int refs = 0;

 private:
  // Adds the line before running the hook, so an event counts as seen even when the hook unadvises
  // this sink.
  com::HRESULT note(std::u16string line) {
    seen.push_back(std::move(line));
    if (during) during();
    return com::E_FAIL;  // the forwarders do not look at it
  }
};

class LogSink final : public ComLogEvents_1_0 {
 public:
  com::HRESULT QueryInterface(com::REFIID, void**) override { return com::E_NOINTERFACE; }
  com::ULONG AddRef() override { return ++refs; }
  com::ULONG Release() override { return --refs; }
  com::HRESULT EventLogged(com::BSTR name, com::BSTR level, com::SAFEARRAY* message) override {
    std::u16string line = textOf(name) + u" " + textOf(level);
    // The bounds start as an empty range, so if either call fails to fill them in the loop does
    // not run on garbage. The upper bound is inclusive.
    com::LONG low = 0, high = -1;
    com::SafeArrayGetLBound(message, 1, &low);
    com::SafeArrayGetUBound(message, 1, &high);
    for (com::LONG i = low; i <= high; ++i) {
      // SafeArrayGetElement hands out a copy of a BSTR element, so it has to be freed in each
      // round; the array keeps its own.
      com::BSTR each = nullptr;
      com::SafeArrayGetElement(message, &i, &each);
      line += u" [" + textOf(each) + u"]";
      com::SysFreeString(each);
    }
    seen.push_back(line);
    return com::S_OK;
  }
  std::vector<std::u16string> seen;
  int refs = 0;
};

class ComEventsTest : public ::testing::Test {
 protected:
  ComEventsTest() { ctx.session = &session; }

  ArgCell uuidCell(const RuxUuid& id) { return ruxArgCell<RUX_ARG_UUID>(id); }
  ArgCell textCell(std::u16string_view text) {
    return ruxArgCell<RUX_ARG_STRING>(values.text(text));
  }
  void hatcherEvent(uint32_t method, std::vector<ArgCell> cells, uint32_t kind = 1) {
    shtcCpHandlerHatcherEvents(&point, &ctx, method, kind, cells.data(),
                               static_cast<uint32_t>(cells.size()));
  }
  com::DWORD advise(com::IUnknown* sink) {
    com::DWORD cookie = 0;
    point.Advise(sink, &cookie);
    return cookie;
  }

  // Declared ahead of the point, which is constructed with the address of the engine's own
  // binding.
  RecordingComEngine engine;
  Point point{&engine.own};
  Session session;
  CallCtx ctx;
  RuntimeValues values;
};

// Method 5 is ServerStart and 3 is ServerEnd; 6 must leave no trace. Two events to two sinks give
// two uuid conversions, where converting per sink would give four.
TEST_F(ComEventsTest, ServerStartAndEndReachEverySinkAsUuidTextsConvertedOncePerEvent) {
  HatcherSink first, second;
  advise(&first);
  advise(&second);
  hatcherEvent(5, {uuidCell(kServer)});
  hatcherEvent(3, {uuidCell(kServer)});
  hatcherEvent(6, {uuidCell(kServer)});  // no event of HatcherEvents

  std::vector<std::u16string> expected = {u"ServerStart 0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9",
                                          u"ServerEnd 0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9"};
  EXPECT_EQ(first.seen, expected);
  EXPECT_EQ(second.seen, expected);
  EXPECT_EQ(engine.count("comUuidToBstr"), 2u);
  EXPECT_EQ(first.refs, 1);  // the snapshot's references went back
}

// Of the four combinations, only kind 1 with the flag set passes the runtime's strings through.
// The others convert both texts, hence 2 conversions each.
TEST_F(ComEventsTest, ServerFailedTakesNativeStringsOnlyForKindOneWithTheSessionFlag) {
  struct Case {
    uint32_t kind;
    uint8_t nativeStrings;
    size_t conversions;
  };
  for (Case c : {Case{1, 1, 0}, Case{1, 0, 2}, Case{2, 1, 2}, Case{2, 0, 2}}) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " native " << int(c.nativeStrings));
    // The conversion counts are per row, so the calls of the previous combination have to go
    // first.
    engine.clear();
    session.state.nativeStrings = c.nativeStrings;
    HatcherSink sink;
    com::DWORD cookie = advise(&sink);
    std::vector<ArgCell> cells = {textCell(u"LogicalA"), textCell(u"ServerB")};
    hatcherEvent(4, cells, c.kind);

    ASSERT_EQ(sink.seen, std::vector<std::u16string>{u"ServerFailed LogicalA ServerB"});
    EXPECT_EQ(engine.count("comTextToBstr"), c.conversions);
    // Taken strings are the runtime's own (freed by their maker, not here); converted ones are
    // copies the leak checker sees freed.
    bool taken = c.conversions == 0;
    EXPECT_EQ(sink.texts[0] == cells[0].value.string->text(), taken);
    EXPECT_EQ(sink.texts[1] == cells[1].value.string->text(), taken);
    // The sink is a local of the loop body. Without this the point would keep a pointer to a dead
    // object and the next round would deliver to it.
    point.Unadvise(cookie);
  }
}

// The empty middle line must survive as an element of its own, so the sink prints three bracketed
// parts and not two.
TEST_F(ComEventsTest, EventLoggedCarriesTheMessageLinesAsASafeArray) {
  LogSink sink;
  advise(&sink);
  std::vector<ArgCell> cells = {textCell(u"App.Hatcher"), textCell(u"WARN"),
                                ruxArgCell<RUX_ARG_ARRAY>(values.lines({u"one", u"", u"three"}))};
  shtcCpHandlerLogEvents(&point, &ctx, 3, 1, cells.data(), 3);
  shtcCpHandlerLogEvents(&point, &ctx, 4, 1, cells.data(), 3);  // no event of LogEvents

  EXPECT_EQ(sink.seen, std::vector<std::u16string>{u"App.Hatcher WARN [one] [] [three]"});
  ASSERT_EQ(engine.count("comArrayToSafeArray"), 1u);
  EXPECT_EQ(engine.calls().back().kind, RUX_ARRAY_STRING);
}

// The string events use kind 2, which would be converted whatever the session flag says. The empty
// call list therefore comes from the missing sinks and not from native strings.
TEST_F(ComEventsTest, AnEventNoSinkWaitsForConvertsNothing) {
  std::vector<ArgCell> log = {textCell(u"App"), textCell(u"INFO"),
                              ruxArgCell<RUX_ARG_ARRAY>(values.lines({u"x"}))};
  hatcherEvent(5, {uuidCell(kServer)});
  hatcherEvent(4, {textCell(u"a"), textCell(u"b")}, 2);
  shtcCpHandlerLogEvents(&point, &ctx, 3, 2, log.data(), 3);
  EXPECT_TRUE(engine.calls().empty());
}

TEST_F(ComEventsTest, AFailedConversionSkipsTheEventForEverySink) {
  HatcherSink sink;
  LogSink logSink;
  advise(&sink);
  advise(&logSink);
  engine.uuidStatus = HQ_E_NOMEM;
  hatcherEvent(5, {uuidCell(kServer)});
  engine.textStatus = HQ_E_NOMEM;
  hatcherEvent(4, {textCell(u"a"), textCell(u"b")}, 2);
  // Text conversion has to work again here, so that the log event gets past its name and level and
  // fails at the array.
  engine.textStatus = HQ_OK;
  engine.arrayStatus = HQ_E_NOMEM;  // the converted name and level are still freed
  std::vector<ArgCell> log = {textCell(u"App"), textCell(u"INFO"),
                              ruxArgCell<RUX_ARG_ARRAY>(values.lines({u"x"}))};
  shtcCpHandlerLogEvents(&point, &ctx, 3, 2, log.data(), 3);
  EXPECT_TRUE(sink.seen.empty());
  EXPECT_TRUE(logSink.seen.empty());
}

// The leaving sink drops its Advise reference in the middle of the delivery, while the snapshot's
// reference still holds it. Both are gone at the end, so refs is 0, and the second event finds
// only the staying sink.
TEST_F(ComEventsTest, ASinkUnadvisesItselfInsideItsEvent) {
  HatcherSink leaving, staying;
  com::DWORD cookie = advise(&leaving);
  advise(&staying);
  leaving.during = [&] { EXPECT_EQ(point.Unadvise(cookie), com::S_OK); };
  hatcherEvent(5, {uuidCell(kServer)});
  hatcherEvent(3, {uuidCell(kServer)});

  EXPECT_EQ(leaving.seen.size(), 1u);  // the event it left in still reached the others
  EXPECT_EQ(staying.seen.size(), 2u);
  EXPECT_EQ(leaving.refs, 0);
}

// Both tables act on the same point, so the count goes from 1 to 2 through one and back to 1
// through the other.
TEST_F(ComEventsTest, TheHandlerTablesCountThePoint) {
  EXPECT_EQ(kShtcHatcherEventsHandlers.addRef(&point), 2u);
  EXPECT_EQ(kShtcLogEventsHandlers.release(&point), 1u);
  EXPECT_EQ(kShtcHatcherEventsHandlers.deliver, &shtcCpHandlerHatcherEvents);
  EXPECT_EQ(kShtcLogEventsHandlers.deliver, &shtcCpHandlerLogEvents);
}

// The engine's subscriber as the class sees it: what reached it and how often it was let go.
class EngineSubscriber final : public RuxEventSink {
 public:
  Status deliver(uint16_t event, const RuxEventValue*, uint32_t) override {
    std::lock_guard lock(mutex);
    events.push_back(event);
    return HQ_OK;
  }
  // Counts instead of deleting, because the subscribers are locals of the test that read the count
  // afterwards.
  void release() override { ++releases; }
  std::mutex mutex;
  std::vector<uint16_t> events;
  std::atomic<int> releases{0};
};

class ClassAdviseAt : public testing::EventFixture {
 protected:
  ServerHatcherClass classObject{nullptr};
  // The calls go through the base class, so they take the same virtual entries the runtime would
  // use.
  RuxClassObject& runtimeView = classObject;
};

TEST_F(ClassAdviseAt, TheEngineSubscriberTakesIndexFourUntilTheProcessUnadvisesIt) {
  const RuxUuid hatcherEvents = kServerHatcherClass.interfaces[14].iid;
  EngineSubscriber subscriber, late;
  ASSERT_EQ(runtimeView.adviseAt(&compRef, &ctx, hatcherEvents, 4, &subscriber), HQ_OK);
  EXPECT_TRUE(component.hatcherEvents.sinks()[4]);
  // An occupied index refuses a second sink rather than replacing the first. The next check names
  // interface row 0, a dual interface, which cannot be advised.
  EXPECT_EQ(runtimeView.adviseAt(&compRef, &ctx, hatcherEvents, 4, &late), HQ_E_MAP_KEY_EXISTS);
  EXPECT_EQ(runtimeView.adviseAt(&compRef, &ctx, kServerHatcherClass.interfaces[0].iid, 4, &late),
            HQ_E_RUX_NO_INTERFACE);
  EXPECT_EQ(late.releases, 0) << "a refused sink stays its owner's";

  {
    ScopedTaskKind firingThread(1);  // delivers a sink of kind 1, as index 4 is, at once
    ASSERT_EQ(shtcFireServerStart(&compRef, &ctx, testing::kServer), HQ_OK);
  }
  // The engine's subscriber receives the event's number, the same 5 that selects ServerStart in
  // the COM forwarder, and not a converted value.
  EXPECT_EQ(subscriber.events, std::vector<uint16_t>{5});
  EXPECT_EQ(runtimeView.unadvise(&compRef, &ctx, hatcherEvents, 4), HQ_OK);
  EXPECT_EQ(subscriber.releases, 1);
}

}  // namespace
}  // namespace hq
