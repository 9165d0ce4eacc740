// The COM engine on a class of the test's own: bindings and the identity of their wrappers, the
// life of a component a COM creation made (ended once, by whatever lets go last), activation of
// a registered class's factory, and statuses as HRESULTs with the thread's error information.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "hq/com/com_error_info.h"
#include "hq/com/com_strings.h"
#include "platform/rux/com/engine_object.h"
#include "platform/rux/com/tests/unknown_iid.h"
#include "platform/rux/rux_runtime.h"
#include "platform/rux/session.h"
#include "platform/rux/tests/runtime_fixture.h"
#include "runtime/com/com_wrapper.h"
#include "runtime/frame/module_frame.h"
#include "runtime/frame/shims.h"
#include "runtime/rux/session_bind.h"

namespace hq::rux {
namespace {

// Drives the COM engine through a small test class with two interfaces and checks who keeps a
// component alive and what error information callers see. The fixture builds one engine and one
// call context per test; createInstance creates a component, binds it, queries a wrapper and then
// drops the binding and the creator's use, so the returned wrapper alone holds the component.
// Wrappers call back into the engine through the global queriedEngine, so they have to be released
// before TearDown clears it. CountingClass counts component ends, which lets the tests tell a
// missing end from a double one.
constexpr RuxUuid kClsid = ruxUuidFromText("0D6F4B61-2C1E-4E0B-9F3A-6A1C2B3D4E5F");
constexpr char kFirstText[] = "11111111-2222-3333-4444-555555555555";
constexpr char kSecondText[] = "66666666-7777-8888-9999-AAAAAAAAAAAA";
// The IID and the UUID in kInterfaces are parsed from the same text, so the COM and runtime forms
// name the same interface.
constexpr com::IID kFirstIid = com::guidFromText(kFirstText);
constexpr com::IID kSecondIid = com::guidFromText(kSecondText);

constexpr RuxMethodDesc kMethods[] = {{"First.Ping", "Ping"}};
// Order matters: First is what IUnknown and IDispatch resolve to, and index 1 is how a method
// descriptor later names Second.
constexpr RuxInterfaceDesc kInterfaces[] = {
    {"First", 0, ruxUuidFromText(kFirstText), false, -1, {{RuxEntryDesc{3, 0}}}},
    {"Second", 0, ruxUuidFromText(kSecondText), false, -1, {{RuxEntryDesc{3, 0}}}},
};
// The name given here is the source text expected in the error information tests.
constexpr RuxClassDesc kDescription{"EngineTestClass", kClsid, kMethods, kInterfaces};

// Set in SetUp and cleared in TearDown; the wrappers use it for queries and for their own
// destruction.
ComEngineObject* queriedEngine = nullptr;

// A wrapper of the test: IUnknown over its inner record, entering the engine without a guard.
class EngineWrapper final : public com::IUnknown {
 public:
  explicit EngineWrapper(ComInner* inner) : inner_(inner) {}
  com::HRESULT QueryInterface(com::REFIID iid, void** out) override {
    uint32_t found = 0;
    Status status = queriedEngine->comQueryInterface(nullptr, inner_->binding, iid, out, &found);
    // A failing status becomes E_FAIL, while a successful call that found nothing becomes
    // E_NOINTERFACE, so the two outcomes stay distinct for the caller.
    return status ? com::E_FAIL : found ? com::S_OK : com::E_NOINTERFACE;
  }
  // fetch_add returns the count before the change, so adding 1 gives the new count.
  com::ULONG AddRef() override { return inner_->count.fetch_add(1) + 1; }
  com::ULONG Release() override {
    // The new count is kept in a local because inner_ must not be read once comDestroyWrapper has
    // run.
    com::ULONG now = inner_->count.fetch_sub(1) - 1;
    if (now == 0) queriedEngine->comDestroyWrapper(nullptr, inner_);
    return now;
  }

 private:
  ComInner* inner_;
};

constexpr ComWrapperNew makeEngineWrapper = comWrapperNew<EngineWrapper>;

// Both rows use the same maker, so differing pointers for First and Second come from the engine
// keeping a wrapper per interface, not from different wrapper classes.
constexpr ComItfMapRow kEngineMap[] = {{&kFirstIid, makeEngineWrapper}, {&kSecondIid, makeEngineWrapper}, {}};
constexpr ComItfMapRow kFactoryMap[] = {{&com::IID_IClassFactory, makeEngineWrapper}};
constexpr ComClassTables kEngineTables{kEngineMap, kFactoryMap, nullptr};

// Counts its components' ends; the reference goes with its last use.
class CountingClass final : public RuxClassObject {
 public:
  // Without tables the class offers nothing to COM: binding its components gives null and its
  // class object is reported as not registered.
  explicit CountingClass(bool withTables = true) : withTables_(withTables) {}
  Status init(CompRef*, CallCtx*, void*) override { return HQ_OK; }
  Status classNew(CallCtx* ctx, CompRef** out) override {
    return runtime().objectOps.newCompRef(this, ctx, out);
  }
  Status finalRelease(CallCtx* ctx, CompRef* ref) override {
    // Ending and freeing are separate: the end is counted right away, but the memory goes only if
    // this was the last use. With useCount 2, fetch_sub returns 2 and the reference survives for
    // the other holder; with 1 it is destroyed here.
    ends.fetch_add(1);
    if (ref->useCount.fetch_sub(1) == 1) runtime().objectOps.destroyCompRef(ctx, ref);
    return HQ_OK;
  }
  Status queryInterface(CompRef*, CallCtx*, const RuxUuid*, RuxInterface**) override {
    // Refuses all runtime queries, so the interfaces the tests do obtain cannot have come from
    // this method.
    return HQ_E_RUX_NO_INTERFACE;
  }
  const RuxClassDesc& description() const override { return kDescription; }
  const ComClassTables* comTables() const override { return withTables_ ? &kEngineTables : nullptr; }

  std::atomic<int> ends{0};

 private:
  bool withTables_;
};

class EngineObjectTest : public testing::RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    engine = new ComEngineObject;
    queriedEngine = engine;
    ctx = contextOf("enginetest");
  }
  void TearDown() override {
    // The context ends while the engine still exists, and the engine goes before the fixture's
    // runtime, the reverse of SetUp. Clearing the thread's error information keeps one test's
    // leftovers from satisfying GetErrorInfo in the next.
    hqRuxCtxEnd(&ctx);
    com::SetErrorInfo(0, nullptr);
    queriedEngine = nullptr;
    delete engine;
    RuntimeFixture::TearDown();
  }
  CompRef* create(CountingClass& cls) {
    CompRef* ref = nullptr;
    EXPECT_EQ(runtime().objectOps.createComponent(&ctx, &cls, &ref), HQ_OK);
    return ref;
  }
  // CreateInstance's steps after the creation: bind, ask, let go of the binding and the
  // creator's use.
  com::IUnknown* createInstance(CountingClass& cls, const com::IID& iid) {
    CompRef* ref = create(cls);
    ComBinding* binding = engine->comBindComponent(&ctx, ref);
    EXPECT_NE(binding, nullptr);
    void* out = nullptr;
    uint32_t found = 0;
    EXPECT_EQ(engine->comQueryInterface(&ctx, binding, iid, &out, &found), HQ_OK);
    // These releases come after the query, since until a wrapper exists the binding and the
    // creator's use are what hold the component.
    engine->comReleaseBinding(&ctx, binding);
    engine->comReleaseComponent(&ctx, ref, 0);
    return static_cast<com::IUnknown*>(out);
  }

  ComEngineObject* engine = nullptr;
  CallCtx ctx;
};

TEST_F(EngineObjectTest, OneWrapperPerInterfaceAndIUnknownIsTheFirstDual) {
  CountingClass cls;
  com::IUnknown* first = createInstance(cls, kFirstIid);
  ASSERT_NE(first, nullptr);
  void* unknown = nullptr;
  void* dispatch = nullptr;
  void* second = nullptr;
  void* secondAgain = nullptr;
  EXPECT_EQ(first->QueryInterface(com::IID_IUnknown, &unknown), com::S_OK);
  EXPECT_EQ(first->QueryInterface(com::IID_IDispatch, &dispatch), com::S_OK);
  EXPECT_EQ(first->QueryInterface(kSecondIid, &second), com::S_OK);
  EXPECT_EQ(static_cast<com::IUnknown*>(second)->QueryInterface(kSecondIid, &secondAgain),
            com::S_OK);
  EXPECT_EQ(unknown, first);
  EXPECT_EQ(dispatch, first);
  EXPECT_NE(second, first);
  EXPECT_EQ(secondAgain, second);
  // Starts non-null so that the check below proves a failed query clears the output.
  void* none = &none;
  EXPECT_EQ(first->QueryInterface(kUnknownIid, &none), com::E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  // The first wrapper has three references (first, unknown, dispatch) and the second has two. The
  // loop takes the second to 0 and the first to 1, so the component lives on and the final Release
  // returns 0 and ends it.
  for (void* p : {unknown, dispatch, second, secondAgain})
    static_cast<com::IUnknown*>(p)->Release();
  EXPECT_EQ(cls.ends.load(), 0);
  EXPECT_EQ(first->Release(), 0u);
  EXPECT_EQ(cls.ends.load(), 1);
}

TEST_F(EngineObjectTest, ComponentLivesUntilItsLastComObject) {
  CountingClass cls;
  com::IUnknown* first = createInstance(cls, kFirstIid);
  void* second = nullptr;
  ASSERT_EQ(first->QueryInterface(kSecondIid, &second), com::S_OK);
  // The first wrapper goes while the second still holds the component, so the order in which
  // interfaces are released does not matter.
  first->Release();
  EXPECT_EQ(cls.ends.load(), 0);
  static_cast<com::IUnknown*>(second)->Release();
  EXPECT_EQ(cls.ends.load(), 1);
}

TEST_F(EngineObjectTest, CreationForAnUnknownInterfaceLeavesNoComponent) {
  CountingClass cls;
  EXPECT_EQ(createInstance(cls, kUnknownIid), nullptr);
  EXPECT_EQ(cls.ends.load(), 1);  // and ASan sees the reference freed
}

TEST_F(EngineObjectTest, ComponentNoBindingHeldEndsWithItsCreatorsRelease) {
  CountingClass bare(false);
  CompRef* ref = create(bare);
  // With no binding there is no COM holder, so the creator's release must end the component
  // itself.
  EXPECT_EQ(engine->comBindComponent(&ctx, ref), nullptr);
  engine->comReleaseComponent(&ctx, ref, 0);
  EXPECT_EQ(bare.ends.load(), 1);
}

TEST_F(EngineObjectTest, DiscardEndsTheComponentOnceWhateverStillHoldsIt) {
  CountingClass cls;
  CompRef* ref = create(cls);
  ComBinding* binding = engine->comBindComponent(&ctx, ref);
  void* out = nullptr;
  uint32_t found = 0;
  ASSERT_EQ(engine->comQueryInterface(&ctx, binding, kFirstIid, &out, &found), HQ_OK);
  engine->comReleaseBinding(&ctx, binding);
  // Discarding ends the component at once even though the wrapper in out is still referenced. The
  // wrapper's later Release must clean up without a second end, so the count stays 1.
  engine->comDiscardComponent(&ctx, ref);
  EXPECT_EQ(cls.ends.load(), 1);
  static_cast<com::IUnknown*>(out)->Release();
  EXPECT_EQ(cls.ends.load(), 1);
}

TEST_F(EngineObjectTest, BindingAComponentTwiceSharesTheBinding) {
  CountingClass cls;
  CompRef* ref = create(cls);
  ComBinding* once = engine->comBindComponent(&ctx, ref);
  ComBinding* twice = engine->comBindComponent(&ctx, ref);
  // Each bind adds a hold on the shared binding, so two binds need two releases: the first leaves
  // ends at 0, the second brings it to 1.
  EXPECT_EQ(once, twice);
  EXPECT_EQ(once->compRef, ref);
  EXPECT_EQ(once->engine, engine);
  engine->comReleaseBinding(&ctx, twice);
  EXPECT_EQ(cls.ends.load(), 0);
  engine->comReleaseBinding(&ctx, once);
  EXPECT_EQ(cls.ends.load(), 1);
  // The creator's use is still outstanding after the component has ended and keeps the reference
  // valid; giving it back must not end the component again.
  engine->comReleaseComponent(&ctx, ref, 0);
  EXPECT_EQ(cls.ends.load(), 1);
}

// Threads asking for and letting go of the same interface race the wrapper's end: a wrapper
// found at count 0 is never revived, so each ends once.
TEST_F(EngineObjectTest, QueryRacingTheLastReleaseNeverRevivesAWrapper) {
  // The reference in first is held throughout, so the component outlives the race and the
  // contention is on the wrapper for Second, whose count can drop to 0 and be asked for again
  // across 4 x 500 = 2000 query and release pairs.
  CountingClass cls;
  com::IUnknown* first = createInstance(cls, kFirstIid);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([first] {
      for (int i = 0; i < 500; ++i) {
        void* second = nullptr;
        // A failed ASSERT returns from this lambda alone; the other threads carry on and are still
        // joined.
        ASSERT_EQ(first->QueryInterface(kSecondIid, &second), com::S_OK);
        static_cast<com::IUnknown*>(second)->Release();
      }
    });
  }
  // All threads have to finish before first is released, because they query through it.
  for (std::thread& t : threads) t.join();
  first->Release();
  EXPECT_EQ(cls.ends.load(), 1);
}

TEST_F(EngineObjectTest, ClassFactoryOfARegisteredClass) {
  CountingClass cls;
  CountingClass bare(false);
  // Differs from kClsid in the last byte; this class is registered but has no COM tables.
  RuxUuid bareId = ruxUuidFromText("0D6F4B61-2C1E-4E0B-9F3A-6A1C2B3D4E60");
  ASSERT_EQ(runtime().objectOps.registerClass(&ctx, &kClsid, &cls), HQ_OK);
  ASSERT_EQ(runtime().objectOps.registerClass(&ctx, &bareId, &bare), HQ_OK);
  void* factory = nullptr;
  void* again = nullptr;
  void* none = &none;
  EXPECT_EQ(engine->comGetClassObject(com::guidOf(kClsid), com::IID_IClassFactory, &factory),
            com::S_OK);
  EXPECT_EQ(engine->comGetClassObject(com::guidOf(kClsid), com::IID_IUnknown, &again), com::S_OK);
  // Asking for IUnknown and for IClassFactory gives the same factory pointer, each with its own
  // reference to release.
  EXPECT_EQ(again, factory);
  EXPECT_EQ(engine->comGetClassObject(com::guidOf(kClsid), kFirstIid, &none), com::E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(engine->comGetClassObject(com::guidOf(bareId), com::IID_IClassFactory, &none),
            com::REGDB_E_CLASSNOTREG);
  // An interface ID serves here as a class ID that was never registered; the answer is the same as
  // for a registered class without tables.
  EXPECT_EQ(engine->comGetClassObject(com::IID_IDispatch, com::IID_IClassFactory, &none),
            com::REGDB_E_CLASSNOTREG);
  EXPECT_EQ(engine->comGetClassObject(com::guidOf(kClsid), com::IID_IClassFactory, nullptr),
            com::E_POINTER);
  // The factory's binding holds the class, never a component.
  void* component = &component;
  EXPECT_EQ(static_cast<com::IUnknown*>(factory)->QueryInterface(kFirstIid, &component),
            com::E_NOINTERFACE);
  static_cast<com::IUnknown*>(again)->Release();
  static_cast<com::IUnknown*>(factory)->Release();
  EXPECT_EQ(cls.ends.load(), 0);
  // Both classes are locals of this test, so they are unregistered before they go out of scope.
  runtime().objectOps.unregisterClass(&ctx, &kClsid);
  runtime().objectOps.unregisterClass(&ctx, &bareId);
}

// A null BSTR counts as empty: SysStringLen gives 0 for it and the u"" stands in for the pointer.
// The result is a copy, so it stays valid after the BSTR is freed.
std::u16string viewOf(com::BSTR text) { return std::u16string(text ? text : u"", com::SysStringLen(text)); }

TEST_F(EngineObjectTest, StatusesBecomeHresultsWithErrorInformation) {
  struct Case {
    Status status;
    com::HRESULT hresult;
  };
  // The casts are needed because values such as 0x803fcf22 exceed a signed 32-bit HRESULT, and
  // brace initialization rejects narrowing.
  for (Case c : {Case{HQ_E_COM_UUID_TEXT, static_cast<com::HRESULT>(0x803fcf22)},
                 Case{SHTC_E_COMPONENT_EXISTS, static_cast<com::HRESULT>(0x80bfc523)},
                 Case{HQ_RC_NOT_AUTHORIZED, com::E_ACCESSDENIED},
                 Case{HQ_RC_NO_INSTANCE, static_cast<com::HRESULT>(0x800401FD)},
                 Case{HQ_RC_NO_EVENT, com::E_FAIL}}) {
    std::u16string_view text = u"what went wrong";
    EXPECT_EQ(engine->comStatusToHresult(&ctx, 0, 0, 1, c.status, 0, &text), c.hresult);
    com::IErrorInfo* info = nullptr;
    // GetErrorInfo hands over the thread's error object and clears it, so success here shows that
    // the current case set its own.
    ASSERT_EQ(com::GetErrorInfo(0, &info), com::S_OK) << std::hex << c.status;
    com::BSTR description = nullptr;
    info->GetDescription(&description);
    EXPECT_EQ(viewOf(description), text);
    com::SysFreeString(description);
    info->Release();
  }
}

TEST_F(EngineObjectTest, SuccessLeavesTheErrorInformationAlone) {
  std::u16string_view text = u"earlier";
  // Sets error information first; a success status afterwards must return S_OK without replacing
  // or clearing it.
  engine->comStatusToHresult(&ctx, 0, 0, 1, HQ_E_NOMEM, 0, &text);
  EXPECT_EQ(engine->comStatusToHresult(&ctx, 0, 0, 1, HQ_OK, 0, nullptr), com::S_OK);
  com::IErrorInfo* info = nullptr;
  ASSERT_EQ(com::GetErrorInfo(0, &info), com::S_OK);
  info->Release();
}

// Without a text the catalogue's; the called interface and the class name when the context
// names a method of a bound class.
TEST_F(EngineObjectTest, ErrorInformationNamesTheCalledInterfaceAndClass) {
  CountingClass cls;
  com::IUnknown* first = createInstance(cls, kFirstIid);
  // The leading 1 selects kInterfaces[1], so the reported IID is Second's even though the wrapper
  // held is for First; 3 matches the entry in that interface's description.
  RuxMethodDescriptor called{1, 3, 0};
  ctx.methodDescriptor = &called;
  // The method entry belongs to kDescription, which links the call to the class name. The wrapper
  // in first keeps that class bound until the checks are done.
  ctx.classMetadata = &kMethods[0];
  // This status passes through as the HRESULT unchanged, and the null text makes the description
  // come from the catalogue.
  EXPECT_EQ(engine->comStatusToHresult(&ctx, 0, 0, 1, HQ_E_NOMEM, 0, nullptr),
            static_cast<com::HRESULT>(HQ_E_NOMEM));
  com::IErrorInfo* info = nullptr;
  ASSERT_EQ(com::GetErrorInfo(0, &info), com::S_OK);
  com::GUID iid{};
  com::BSTR source = nullptr;
  com::BSTR description = nullptr;
  info->GetGUID(&iid);
  info->GetSource(&source);
  info->GetDescription(&description);
  EXPECT_EQ(iid, kSecondIid);
  EXPECT_EQ(viewOf(source), u"EngineTestClass");
  EXPECT_EQ(viewOf(description), u"Out of memory.");
  com::SysFreeString(source);
  com::SysFreeString(description);
  info->Release();
  first->Release();
}

// A status whose text takes values: the text posted for the call, with them, when there is one;
// else the catalogue's with the values left out, never a raw conversion.
TEST_F(EngineObjectTest, ErrorInformationOfAStatusWithValuesHasNoRawConversion) {
  ASSERT_NE(ctx.sink, nullptr);
  struct Case {
    const char* name;
    bool posted;
    std::u16string_view holds;
  } cases[] = {
      {"not posted", false, u"\u2026"},
      {"posted for the call", true, u"8100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The value 8100 travels with the posted message and must turn up in the description, which
    // the catalogue text alone could not supply.
    if (c.posted) hqSinkPostMsg(ctx.sink, HQ_SEV_ERROR, HQ_E_NO_OPERATOR_PASSWORD, uint32_t{8100});
    engine->comStatusToHresult(&ctx, 0, 0, 1, HQ_E_NO_OPERATOR_PASSWORD, 0, nullptr);
    com::IErrorInfo* info = nullptr;
    ASSERT_EQ(com::GetErrorInfo(0, &info), com::S_OK);
    com::BSTR description = nullptr;
    info->GetDescription(&description);
    const std::u16string text = viewOf(description);
    EXPECT_EQ(text.find(u'%'), std::u16string::npos);
    EXPECT_NE(text.find(c.holds), std::u16string::npos);
    com::SysFreeString(description);
    info->Release();
  }
}

// A creation's failure names no method: the class of the objects bound is the source.
TEST_F(EngineObjectTest, ErrorInformationOfACreationNamesTheBoundClass) {
  CountingClass cls;
  // Held until the end because the source name is taken from a class that is currently bound.
  com::IUnknown* first = createInstance(cls, kFirstIid);
  std::u16string_view text = u"refused";
  engine->comStatusToHresult(&ctx, 0, 0, 1, SHTC_E_COMPONENT_EXISTS, 0, &text);
  com::IErrorInfo* info = nullptr;
  ASSERT_EQ(com::GetErrorInfo(0, &info), com::S_OK);
  // Preset to a real IID so that reading back IID_NULL proves GetGUID wrote it.
  com::GUID iid = kFirstIid;
  com::BSTR source = nullptr;
  info->GetGUID(&iid);
  info->GetSource(&source);
  EXPECT_EQ(iid, com::IID_NULL);
  EXPECT_EQ(viewOf(source), u"EngineTestClass");
  com::SysFreeString(source);
  info->Release();
  first->Release();
}

TEST_F(EngineObjectTest, ConversionsReachTheValueConversions) {
  RuxUuid id = ruxUuidFromText("0D6F4B61-2C1E-4E0B-9F3A-6A1C2B3D4E5F");
  com::BSTR text = nullptr;
  ASSERT_EQ(engine->comUuidToBstr(&ctx, &id, &text), HQ_OK);
  EXPECT_EQ(viewOf(text), u"0D6F4B61-2C1E-4E0B-9F3A-6A1C2B3D4E5F");
  com::SysFreeString(text);
  // A null UUID is refused as an invalid argument rather than converted to an empty text.
  EXPECT_EQ(engine->comUuidToBstr(&ctx, nullptr, &text), HQ_E_INVALID_ARG);
}

TEST_F(EngineObjectTest, TheEngineOpensComMtaWithItsRunner) {
  ExecContext* context = engine->execContext();
  ASSERT_NE(context, nullptr);
  // Opening the name again yields the same context, so others who open "COM MTA" share the one the
  // engine runs on.
  EXPECT_EQ(hqKernel->hqExecCtxOpen("COM MTA", nullptr), context);
  EXPECT_EQ(engine->comCreateCheck(&ctx, 0, 0), com::S_OK);
  engine->setComTrace(kernel->statusSink(), 2);
  EXPECT_EQ(engine->comTraceSink(), kernel->statusSink());
  EXPECT_EQ(engine->comTraceLevel(), 2u);
  ASSERT_NE(engine->defaultSession(), nullptr);
}

// What the class factory reaches through the context: LockServer's count, the creation in place
// and the session's activity and flags.
TEST_F(EngineObjectTest, ObjectTableAndSessionServeTheClassFactory) {
  ObjectOps& ops = runtime().objectOps;
  uint32_t before = ops.serverLocks();
  EXPECT_EQ(ctx.objOps->countServerLock(&ctx, 1), HQ_OK);
  EXPECT_EQ(ops.serverLocks(), before + 1);
  EXPECT_EQ(ctx.objOps->countServerLock(&ctx, -1), HQ_OK);
  // The count is back at 0 here, so a further unlock is refused and the count does not wrap below
  // zero: 0, 1, 0, then still 0.
  EXPECT_EQ(ctx.objOps->countServerLock(&ctx, -1), HQ_E_INVALID_ARG);
  EXPECT_EQ(ops.serverLocks(), 0u);
  // Steps other than the 1 and -1 used above are not accepted; 2 is refused outright.
  EXPECT_EQ(ctx.objOps->countServerLock(&ctx, 2), HQ_E_INVALID_ARG);

  CompRef earlier;
  // Points at a real object beforehand, so the null below shows that a refused creation overwrites
  // the caller's pointer.
  CompRef* made = &earlier;
  EXPECT_EQ(ctx.objOps->createComponent(&ctx, nullptr, &made), HQ_E_INVALID_ARG);
  EXPECT_EQ(made, nullptr);

  auto* session = static_cast<Session*>(ctx.session);
  ASSERT_NE(session->sessionState(), nullptr);
  EXPECT_EQ(session->sessionState()->quietCreate, 0);
  EXPECT_EQ(session->sessionState()->nativeStrings, 0);
  session->noteActivityStart(11, 0, 0, ctx.sink);
  EXPECT_EQ(session->busy(), 1u);
  session->noteActivityEnd();
  // One start is followed by two ends on purpose: the surplus end must leave the unsigned busy
  // count at 0 instead of wrapping.
  session->noteActivityEnd();
  EXPECT_EQ(session->busy(), 0u);
}

}  // namespace
}  // namespace hq::rux
