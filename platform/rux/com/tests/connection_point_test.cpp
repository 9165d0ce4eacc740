// The engine's connection points on a class of the test's own: one point per component and
// outgoing interface, sinks advised by the interface they offer, the engine's subscriber at index
// 4 of the component's source while any sink is, events handed to the row's handlers as runtime
// values, and the component kept exactly as long as a client holds a point or a sink is advised.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hq/com/com_error_info.h"
#include "platform/rux/com/connection_point.h"
#include "platform/rux/com/engine_object.h"
#include "platform/rux/com/tests/unknown_iid.h"
#include "platform/rux/rux_runtime.h"
#include "platform/rux/tests/runtime_fixture.h"
#include "runtime/com/com_wrapper.h"

namespace hq::rux {
namespace {

constexpr com::IID kDualIid = com::guidFromText("5B0E6C9A-0000-4A3B-8C4D-5E6F7A8B9C0D");
constexpr RuxUuid kSource = ruxUuidFromText("5B0E6C9A-0001-4A3B-8C4D-5E6F7A8B9C0D");
constexpr RuxUuid kOutgoing = ruxUuidFromText("5B0E6C9A-0002-4A3B-8C4D-5E6F7A8B9C0D");
constexpr RuxUuid kSinkIid = ruxUuidFromText("5B0E6C9A-0003-4A3B-8C4D-5E6F7A8B9C0D");
constexpr RuxUuid kServer = ruxUuidFromText("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");

// Wrappers are built from their inner record alone, so they reach the engine through this pointer.
// SetUp sets it and TearDown clears it, which means a wrapper must be released before its test
// ends.
ComEngineObject* engineUnderTest = nullptr;

// A wrapper of the test: IUnknown over its inner record.
class TestWrapper final : public com::IUnknown {
 public:
  explicit TestWrapper(ComInner* inner) : inner_(inner) {}
  com::HRESULT QueryInterface(com::REFIID, void**) override { return com::E_NOINTERFACE; }
  com::ULONG AddRef() override { return ++inner_->count; }
  com::ULONG Release() override {
    com::ULONG now = --inner_->count;
    // The wrapper may not outlive this call, so the count to answer was copied into a local before
    // it.
    if (now == 0) engineUnderTest->comDestroyWrapper(nullptr, inner_);
    return now;
  }

 private:
  ComInner* inner_;
};

constexpr ComWrapperNew makeWrapper = comWrapperNew<TestWrapper>;

// A sink of the test: counted, offering the row's sink interface or the outgoing one (or
// neither), and noting the events the test's handler hands it.
class TestSink final : public com::IUnknown {
 public:
  // The sink offers the one interface `offers` points at, or none when it is null, which is how
  // the tests make a sink that Advise must refuse.
  explicit TestSink(const RuxUuid* offers) : offers_(offers) {}
  com::HRESULT QueryInterface(com::REFIID iid, void** out) override {
    *out = nullptr;
    if (!offers_ || iid != com::guidOf(*offers_)) return com::E_NOINTERFACE;
    AddRef();
    *out = this;
    return com::S_OK;
  }
  com::ULONG AddRef() override { return ++refs; }
  // Never deletes: the sinks live on the test's stack, and the count is there to be checked.
  com::ULONG Release() override { return --refs; }
  void event(uint32_t method) {
    {
      std::lock_guard lock(mutex);
      events.push_back(method);
    }
    // Runs after the lock is released, so the callback may re-enter the point or this sink.
    if (during) during();
  }

  // Starts at 0, not 1, so it counts only references taken by others: 1 while the sink is advised
  // once and 0 after its Unadvise.
  std::atomic<int> refs{0};
  std::mutex mutex;
  std::vector<uint32_t> events;
  // What the sink does inside its event, when a test sets it, for example unadvising itself.
  std::function<void()> during;

 private:
  const RuxUuid* offers_;
};

// What the row's handler was handed, and the sinks it called with each event, on the point's
// snapshot as the class module's forwarders do.
struct Delivery {
  uint32_t method;
  uint32_t kind;
  std::vector<uint32_t> kinds;
  RuxUuid id{};
  // Texts of string cells and elements of array cells in one list, in cell order: two strings
  // \"Logical\" and an array of \"one\" and \"two\" give four entries.
  std::vector<std::u16string> texts;
  // Tells a null string from an empty one: the empty string adds an entry to `texts`, the null one
  // sets this instead.
  bool nullText = false;
};
// Guards the list while several threads fire; the tests read it without the lock, when no other
// thread is delivering.
std::mutex deliveriesMutex;
std::vector<Delivery> deliveries;

// Copies the values into strings of the test's own, so that the record does not depend on the
// cells after the handler returns.
void handlerDeliver(ComConnPoint* point, CallCtx* ctx, uint32_t method, uint32_t kind,
                    const ArgCell* cells, uint32_t count) {
  EXPECT_NE(ctx, nullptr);
  Delivery d{method, kind, {}, {}, {}};
  for (uint32_t i = 0; i < count; ++i) {
    d.kinds.push_back(cells[i].kind);
    if (cells[i].kind == RUX_ARG_UUID) d.id = cells[i].value.uuid;
    if (cells[i].kind == RUX_ARG_STRING && !cells[i].value.string) d.nullText = true;
    if (cells[i].kind == RUX_ARG_STRING && cells[i].value.string)
      d.texts.emplace_back(cells[i].value.string->text(), cells[i].value.string->units());
    if (cells[i].kind == RUX_ARG_ARRAY)
      for (uint64_t e = 0; e < cells[i].value.array->count; ++e)
        d.texts.emplace_back(cells[i].value.array->strings()[e]->text(),
                             cells[i].value.array->strings()[e]->units());
  }
  {
    // The lock's block ends before the sinks are called, so a sink's callback never runs under it.
    std::lock_guard lock(deliveriesMutex);
    deliveries.push_back(d);
  }
  com::IUnknown* sinks[8];
  // The snapshot carries a reference for each sink, dropped in the loop after the sink's event. A
  // sink that unadvises itself in that event is therefore still counted until it returns. The loop
  // also stops at the array's eight places, whatever count is answered.
  uint32_t n = point->snapshotSinks(sinks, 8);
  for (uint32_t i = 0; i < n && i < 8; ++i) {
    static_cast<TestSink*>(sinks[i])->event(method);
    sinks[i]->Release();
  }
}
com::ULONG handlerAddRef(ComConnPoint* point) { return point->AddRef(); }
com::ULONG handlerRelease(ComConnPoint* point) { return point->Release(); }
constexpr ComCpHandlers kHandlers{handlerAddRef, handlerRelease, handlerDeliver};

// The dual interface comes first because the first row also answers for IUnknown. The container
// row is what GetConnectionPointContainer needs to succeed, and the empty row ends the map.
constexpr ComItfMapRow kMap[] = {{&kDualIid, makeWrapper},
                                 {&com::IID_IConnectionPointContainer, makeWrapper},
                                 {}};
constexpr ComItfMapRow kFactory[] = {{&com::IID_IClassFactory, makeWrapper}};
// The sink interface differs from the outgoing one so that lookups and sinks can be tested with
// either. The 4 is the index that adviseAt and unadvise are expected to receive.
const ComConnPointRow kPoints[] = {{&kSource, &kOutgoing, &kHandlers, kSinkIid, 4}, {}};
const ComClassTables kTables{kMap, kFactory, kPoints};

// Keeps the engine's subscriber as the class's event source does: a delivery runs outside the
// source's lock on a reference of its own, and the subscriber is released when the source and
// every delivery let go of it. Unadvise lets go (unless the test makes it refuse);
// finalRelease ends the component.
class TestClass final : public RuxClassObject {
 public:
  Status init(CompRef*, CallCtx*, void*) override { return HQ_OK; }
  Status classNew(CallCtx* ctx, CompRef** out) override {
    return runtime().objectOps.newCompRef(this, ctx, out);
  }
  Status finalRelease(CallCtx* ctx, CompRef* ref) override {
    ends.fetch_add(1);
    // fetch_sub answers the count before the subtraction, so 1 means this was the last use.
    if (ref->useCount.fetch_sub(1) == 1) runtime().objectOps.destroyCompRef(ctx, ref);
    return HQ_OK;
  }
  Status queryInterface(CompRef*, CallCtx*, const RuxUuid*, RuxInterface**) override {
    return HQ_E_RUX_NO_INTERFACE;
  }
  const ComClassTables* comTables() const override { return &kTables; }
  Status adviseAt(CompRef*, CallCtx* ctx, const RuxUuid& iid, uint32_t index,
                  RuxEventSink* sink) override {
    EXPECT_NE(ctx, nullptr);
    std::lock_guard lock(mutex);
    // The request is noted before the answer is chosen, so refused attempts are counted too. A
    // refusal returns without taking the subscriber.
    advised.push_back({iid, index});
    if (adviseAnswer != HQ_OK) return adviseAnswer;
    // The deleter hands the reference back with release(). It runs when the last copy of the
    // shared pointer goes, which may be the one a delivery holds in fire().
    subscriber.reset(sink, [](RuxEventSink* gone) { gone->release(); });
    return HQ_OK;
  }
  Status unadvise(CompRef*, CallCtx*, const RuxUuid& iid, uint32_t cookie) override {
    // Declared before the lock and so destroyed after it: the subscriber's release can end the
    // component, and that must not happen while the mutex is held.
    std::shared_ptr<RuxEventSink> gone;
    std::lock_guard lock(mutex);
    unadvised.push_back({iid, cookie});
    if (unadviseAnswer != HQ_OK) return unadviseAnswer;
    gone.swap(subscriber);
    return HQ_OK;
  }
  // Fires as the component's source does: on the subscriber while it is there.
  Status fire(uint16_t event, const std::vector<RuxEventValue>& values) {
    std::shared_ptr<RuxEventSink> held;
    {
      std::lock_guard lock(mutex);
      // The copy keeps the subscriber alive through the delivery even if a sink unadvises
      // meanwhile. Delivering outside the lock is what lets that unadvise take the mutex on the
      // same thread.
      held = subscriber;
    }
    if (!held) return HQ_E_RUX_UNKNOWN_SUBSCRIPTION;
    return held->deliver(event, values.data(), static_cast<uint32_t>(values.size()));
  }
  // The component's end lets go of the subscriber.
  void letGo() {
    // Outlives the lock for the same reason as in unadvise().
    std::shared_ptr<RuxEventSink> gone;
    std::lock_guard lock(mutex);
    gone.swap(subscriber);
  }

  struct Asked {
    RuxUuid iid;
    // The index for an entry of `advised`, the cookie for one of `unadvised`.
    uint32_t index;
  };
  std::mutex mutex;
  std::shared_ptr<RuxEventSink> subscriber;
  std::vector<Asked> advised, unadvised;
  Status adviseAnswer = HQ_OK;
  // When this is a refusal, the subscriber stays in the source, and the test has to call letGo()
  // itself.
  Status unadviseAnswer = HQ_OK;
  std::atomic<int> ends{0};
};

class ConnectionPointTest : public testing::RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    // An engine of the test's own rather than the process's, so no binding carries over from one
    // test to the next.
    engine = new ComEngineObject;
    engineUnderTest = engine;
    ctx = contextOf("pointtest");
    // The list is global and would otherwise still hold the previous test's events.
    deliveries.clear();
    ASSERT_EQ(runtime().objectOps.createComponent(&ctx, &cls, &ref), HQ_OK);
    binding = static_cast<EngineBinding*>(engine->comBindComponent(&ctx, ref));
    ASSERT_NE(binding, nullptr);
    engine->comReleaseComponent(&ctx, ref, 0);  // the binding holds the component now
  }
  // The binding goes first, while the context and the engine it needs still exist. By then a test
  // must have released its points and unadvised its sinks, or the component has not ended and the
  // check fails. Clearing the error information keeps it from the next test on this thread.
  void TearDown() override {
    if (binding) engine->comReleaseBinding(&ctx, binding);
    EXPECT_EQ(cls.ends, 1) << "the component ended once, with the last use";
    hqRuxCtxEnd(&ctx);
    com::SetErrorInfo(0, nullptr);
    engineUnderTest = nullptr;
    delete engine;
    RuntimeFixture::TearDown();
  }
  // An interface without a point is not an error: the status is still HQ_OK, with a null point and
  // a zero flag that must agree. A point that is found carries a reference the test has to
  // release.
  com::IConnectionPoint* find(const com::IID& iid) {
    com::IConnectionPoint* point = nullptr;
    uint32_t found = 0;
    EXPECT_EQ(engine->comFindConnectionPoint(&ctx, binding, iid, &point, &found), HQ_OK);
    EXPECT_EQ(found != 0, point != nullptr);
    return point;
  }
  void dropBinding() {
    engine->comReleaseBinding(&ctx, binding);
    // Null tells TearDown that the binding's use is already gone.
    binding = nullptr;
  }

  ComEngineObject* engine = nullptr;
  CallCtx ctx;
  TestClass cls;
  CompRef* ref = nullptr;
  EngineBinding* binding = nullptr;
};

TEST_F(ConnectionPointTest, OnePointPerComponentByTheOutgoingOrTheSinkInterface) {
  com::IConnectionPoint* byOutgoing = find(com::guidOf(kOutgoing));
  com::IConnectionPoint* bySink = find(com::guidOf(kSinkIid));
  ASSERT_NE(byOutgoing, nullptr);
  EXPECT_EQ(byOutgoing, bySink);
  EXPECT_EQ(find(kUnknownIid), nullptr);
  EXPECT_EQ(find(com::guidOf(kSource)), nullptr) << "the source's id names no interface";

  com::IID iid{};
  EXPECT_EQ(byOutgoing->GetConnectionInterface(&iid), com::S_OK);
  EXPECT_EQ(iid, com::guidOf(kOutgoing));
  com::IEnumConnections* connections = nullptr;
  EXPECT_EQ(byOutgoing->EnumConnections(&connections), com::E_NOTIMPL);
  void* same = nullptr;
  EXPECT_EQ(byOutgoing->QueryInterface(com::IID_IConnectionPoint, &same), com::S_OK);
  EXPECT_EQ(same, byOutgoing);
  EXPECT_EQ(byOutgoing->QueryInterface(kDualIid, &same), com::E_NOINTERFACE);
  com::IConnectionPointContainer* container = nullptr;
  ASSERT_EQ(byOutgoing->GetConnectionPointContainer(&container), com::S_OK);
  ASSERT_NE(container, nullptr);
  container->Release();
  // Three references are due: one from each successful find() and one from the QueryInterface that
  // succeeded.
  for (int i = 0; i < 3; ++i) byOutgoing->Release();
}

TEST_F(ConnectionPointTest, AClassFactoryBindingHasNoPoints) {
  EngineBinding factory;  // holds the class object, no component
  factory.engine = engine;
  factory.classObject = &cls;
  com::IConnectionPoint* point = nullptr;
  // Starts at 1 so that the check below proves the call wrote 0.
  uint32_t found = 1;
  EXPECT_EQ(comFindConnectionPointOf(*engine, &ctx, &factory, com::guidOf(kOutgoing), &point,
                                     &found),
            HQ_OK);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(point, nullptr);
}

TEST_F(ConnectionPointTest, SinksAreAdvisedByTheInterfaceTheyOfferWithCookiesFromOne) {
  com::IConnectionPoint* point = find(com::guidOf(kOutgoing));
  TestSink neither(nullptr), bySinkIid(&kSinkIid), byOutgoing(&kOutgoing);
  // A value no Advise here would answer, so the 0 checked after the refusal must have been written
  // by it.
  com::DWORD cookie = 7;
  EXPECT_EQ(point->Advise(&neither, &cookie), com::CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  EXPECT_TRUE(cls.advised.empty()) << "nothing advised at the source for a sink refused";
  EXPECT_EQ(point->Advise(nullptr, &cookie), com::E_POINTER);

  ASSERT_EQ(point->Advise(&bySinkIid, &cookie), com::S_OK);
  EXPECT_EQ(cookie, 1u);
  ASSERT_EQ(point->Advise(&byOutgoing, &cookie), com::S_OK);
  EXPECT_EQ(cookie, 2u);
  // The second sink joined the subscriber the first one brought; the source was asked once.
  ASSERT_EQ(cls.advised.size(), 1u) << "one subscriber for every sink";
  EXPECT_EQ(cls.advised[0].iid, kOutgoing);
  EXPECT_EQ(cls.advised[0].index, 4u);
  EXPECT_EQ(bySinkIid.refs, 1);

  EXPECT_EQ(point->Unadvise(99), com::CONNECT_E_NOCONNECTION);
  // Cookie 2 is still advised, so the source keeps its subscriber. Only the removal of 2 below
  // reaches unadvise(), with the row's index 4 as its cookie.
  EXPECT_EQ(point->Unadvise(1), com::S_OK);
  EXPECT_TRUE(cls.unadvised.empty()) << "a sink is still advised";
  EXPECT_EQ(point->Unadvise(1), com::CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Unadvise(2), com::S_OK);
  ASSERT_EQ(cls.unadvised.size(), 1u);
  EXPECT_EQ(cls.unadvised[0].index, 4u);
  EXPECT_FALSE(cls.subscriber);
  EXPECT_EQ(bySinkIid.refs, 0);
  EXPECT_EQ(byOutgoing.refs, 0);

  ASSERT_EQ(point->Advise(&bySinkIid, &cookie), com::S_OK);
  // Cookies are not reused within a point: after 1 and 2 have gone, the next is 3.
  EXPECT_EQ(cookie, 3u);
  EXPECT_EQ(cls.advised.size(), 2u) << "advised again after the last went";
  EXPECT_EQ(point->Unadvise(3), com::S_OK);
  point->Release();
}

TEST_F(ConnectionPointTest, ARefusedSubscriberRefusesTheAdvise) {
  com::IConnectionPoint* point = find(com::guidOf(kOutgoing));
  TestSink sink(&kSinkIid);
  com::DWORD cookie = 0;
  // A subscription that already exists becomes COM's own advise-limit code, while the status set
  // next passes through unchanged as the HRESULT and leaves error information on the thread.
  cls.adviseAnswer = HQ_E_MAP_KEY_EXISTS;
  EXPECT_EQ(point->Advise(&sink, &cookie), com::CONNECT_E_ADVISELIMIT);
  cls.adviseAnswer = HQ_E_RUX_COMPONENT_GONE;
  EXPECT_EQ(point->Advise(&sink, &cookie), static_cast<com::HRESULT>(HQ_E_RUX_COMPONENT_GONE));
  com::IErrorInfo* info = nullptr;
  // GetErrorInfo answers S_OK only when the thread had an error object, and it hands that object
  // over, so it is released here.
  EXPECT_EQ(com::GetErrorInfo(0, &info), com::S_OK);
  if (info) info->Release();
  EXPECT_EQ(sink.refs, 0);
  EXPECT_EQ(cookie, 0u);
  point->Release();
}

TEST_F(ConnectionPointTest, EventsReachTheHandlerAsRuntimeValuesOfKindOne) {
  com::IConnectionPoint* point = find(com::guidOf(kOutgoing));
  TestSink sink(&kSinkIid);
  com::DWORD cookie = 0;
  ASSERT_EQ(point->Advise(&sink, &cookie), com::S_OK);

  RuxEventValue uuid{RUX_ARG_UUID, kServer};
  RuxEventValue logical{RUX_ARG_STRING, {}, u"Logical"};
  RuxEventValue empty{RUX_ARG_STRING, {}, u""};
  // A default view has a null data pointer, unlike the view of u\"\" above, which is empty but not
  // null. This is how an event carries a null string.
  RuxEventValue none{RUX_ARG_STRING, {}, std::u16string_view()};
  const std::u16string lines[] = {u"one", u"two"};
  RuxEventValue array{RUX_ARG_ARRAY, {}, {}, lines, 2};
  ASSERT_EQ(cls.fire(5, {uuid}), HQ_OK);
  ASSERT_EQ(cls.fire(4, {logical, empty}), HQ_OK);
  ASSERT_EQ(cls.fire(4, {none, logical}), HQ_OK);
  ASSERT_EQ(cls.fire(3, {logical, logical, array}), HQ_OK);

  ASSERT_EQ(deliveries.size(), 4u);
  EXPECT_EQ(deliveries[0].method, 5u);
  EXPECT_EQ(deliveries[0].kind, 1u);
  EXPECT_EQ(deliveries[0].kinds, std::vector<uint32_t>{RUX_ARG_UUID});
  EXPECT_EQ(deliveries[0].id, kServer);
  EXPECT_EQ(deliveries[1].texts, (std::vector<std::u16string>{u"Logical", u""}));
  EXPECT_TRUE(deliveries[2].nullText);
  EXPECT_EQ(deliveries[3].kinds,
            (std::vector<uint32_t>{RUX_ARG_STRING, RUX_ARG_STRING, RUX_ARG_ARRAY}));
  EXPECT_EQ(deliveries[3].texts,
            (std::vector<std::u16string>{u"Logical", u"Logical", u"one", u"two"}));
  // Each of the four events reached the sink once, in the order fired.
  EXPECT_EQ(sink.events, (std::vector<uint32_t>{5, 4, 4, 3}));

  // A subscriber the source kept after a refused unadvise delivers to no sink.
  cls.unadviseAnswer = HQ_E_RUX_COMPONENT_GONE;
  // The client's Unadvise succeeds although the source refused to let go. The next event still
  // finds the subscriber and answers HQ_OK, but the count of deliveries stays at 4.
  EXPECT_EQ(point->Unadvise(cookie), com::S_OK);
  ASSERT_EQ(cls.fire(5, {uuid}), HQ_OK);
  EXPECT_EQ(deliveries.size(), 4u) << "nothing converted without a sink";
  // Takes out the subscriber the refusal left behind, before the fixture checks that the component
  // ended.
  cls.letGo();
  point->Release();
}

TEST_F(ConnectionPointTest, ASinkUnadvisesAndLetsGoOfThePointInsideItsEvent) {
  com::IConnectionPoint* point = find(com::guidOf(kOutgoing));
  TestSink leaving(&kSinkIid), staying(&kOutgoing);
  com::DWORD leavingCookie = 0, stayingCookie = 0;
  ASSERT_EQ(point->Advise(&leaving, &leavingCookie), com::S_OK);
  ASSERT_EQ(point->Advise(&staying, &stayingCookie), com::S_OK);
  // The first event, 5, reaches both sinks because the snapshot was taken before this runs; event
  // 3 then reaches only the one that stayed.
  leaving.during = [&] { EXPECT_EQ(point->Unadvise(leavingCookie), com::S_OK); };
  RuxEventValue uuid{RUX_ARG_UUID, kServer};
  ASSERT_EQ(cls.fire(5, {uuid}), HQ_OK);
  ASSERT_EQ(cls.fire(3, {uuid}), HQ_OK);
  EXPECT_EQ(leaving.events, std::vector<uint32_t>{5});
  EXPECT_EQ(staying.events, (std::vector<uint32_t>{5, 3}));

  // The last sink leaves, the source lets go of the subscriber and the client of the point, all
  // inside the delivery.
  staying.during = [&] {
    EXPECT_EQ(point->Unadvise(stayingCookie), com::S_OK);
    point->Release();
  };
  // With the binding gone, only the point still holds the component, so the releases inside the
  // next event are the ones that end it.
  dropBinding();
  EXPECT_EQ(cls.ends, 0) << "the point holds the component";
  // fire() holds its own copy of the subscriber until deliver() returns, so the end of the
  // component is checked after the call and not inside the callback.
  ASSERT_EQ(cls.fire(4, {uuid}), HQ_OK);
  EXPECT_FALSE(cls.subscriber);
  EXPECT_EQ(cls.ends, 1);
  EXPECT_EQ(staying.refs, 0);
}

TEST_F(ConnectionPointTest, AnAdvisedSinkKeepsThePointAfterItsClientLetGo) {
  com::IConnectionPoint* point = find(com::guidOf(kOutgoing));
  TestSink sink(&kSinkIid);
  com::DWORD cookie = 0;
  ASSERT_EQ(point->Advise(&sink, &cookie), com::S_OK);
  // The 0 is the count of the client's references. The point itself lives on through its advised
  // sink, which is why the pointer can be compared again below.
  EXPECT_EQ(point->Release(), 0u);
  dropBinding();
  EXPECT_EQ(cls.ends, 0) << "the advised point holds the component";

  RuxEventValue uuid{RUX_ARG_UUID, kServer};
  ASSERT_EQ(cls.fire(5, {uuid}), HQ_OK);
  EXPECT_EQ(sink.events, std::vector<uint32_t>{5});

  // Found again through a new binding of the same component, with its sink.
  binding = static_cast<EngineBinding*>(engine->comBindComponent(&ctx, ref));
  com::IConnectionPoint* again = find(com::guidOf(kSinkIid));
  EXPECT_EQ(again, point);
  // The cookie from before the rebinding still works, since this is the same point with the same
  // sink.
  EXPECT_EQ(again->Unadvise(cookie), com::S_OK);
  dropBinding();
  EXPECT_EQ(cls.ends, 0);
  again->Release();
  EXPECT_EQ(cls.ends, 1) << "the last release of the point ended the component";
}

// Each round goes from no sink to two and back, so the subscriber is advised and withdrawn a
// hundred times while two threads deliver. A fire() that finds no subscriber answers a failure,
// which the threads ignore.
TEST_F(ConnectionPointTest, DeliveriesRunWhileSinksComeAndGoAndThePointCloses) {
  com::IConnectionPoint* point = find(com::guidOf(kOutgoing));
  std::atomic<bool> stop{false};
  std::vector<std::thread> firers;
  for (int t = 0; t < 2; ++t)
    firers.emplace_back([&] {
      RuxEventValue text{RUX_ARG_STRING, {}, u"Logical"};
      while (!stop) cls.fire(4, {text, text});
    });
  TestSink first(&kSinkIid), second(&kOutgoing);
  for (int i = 0; i < 100; ++i) {
    com::DWORD a = 0, b = 0;
    ASSERT_EQ(point->Advise(&first, &a), com::S_OK);
    ASSERT_EQ(point->Advise(&second, &b), com::S_OK);
    EXPECT_EQ(point->Unadvise(a), com::S_OK);
    EXPECT_EQ(point->Unadvise(b), com::S_OK);
  }
  // The client lets go while the threads are still firing, so the point's end can overlap a
  // delivery.
  point->Release();
  stop = true;
  // The joins must come before the counts are read, because a delivery still running may hold
  // snapshot references to the sinks.
  for (std::thread& t : firers) t.join();
  EXPECT_EQ(first.refs, 0);
  EXPECT_EQ(second.refs, 0);
  EXPECT_FALSE(cls.subscriber);
}

}  // namespace
}  // namespace hq::rux
