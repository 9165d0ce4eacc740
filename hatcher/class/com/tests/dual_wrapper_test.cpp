// The ServerHatcher's dual wrappers against a recording engine and a recording host: the shared
// entries (QueryInterface, the reference count, the type information and its checks) and the
// method stubs' call requests, early- and late-bound.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "hatcher/class/com/tests/dual_rows.h"
#include "hatcher/class/server_hatcher_desc.h"
#include "hq/com/com_strings.h"
#include "hq/com/com_variant.h"
#include "runtime/com/com_wrapper.h"
#include "runtime/frame/module_frame.h"
#include "runtime/rux/session_bind.h"
#include "runtime/testsupport/com_test_host.h"
#include "runtime/testsupport/recording_com_engine.h"
#include "shtc_com_interfaces.h"

namespace hq {
namespace {

using testing::ComTestKernel;
using testing::iidOfRow;
using testing::kDualRows;
using testing::RecordingComEngine;

// The two interfaces beside the duals, as plain wrappers of the shared entries.
class ErrorInfoObject final : public ComObject<com::ISupportErrorInfo> {
 public:
  using ComObject::ComObject;
  // The answer does not matter to the tests. The object exists so that QueryInterface has a row to
  // find for this interface.
  com::HRESULT InterfaceSupportsErrorInfo(com::REFIID) override { return com::S_OK; }
};
class ContainerObject final : public ComObject<com::IConnectionPointContainer> {
 public:
  using ComObject::ComObject;
  // Both entries refuse, as only the container's identity and reference count are exercised.
  com::HRESULT EnumConnectionPoints(com::IEnumConnectionPoints**) override {
    return com::E_NOTIMPL;
  }
  com::HRESULT FindConnectionPoint(com::REFIID, com::IConnectionPoint**) override {
    return com::E_NOTIMPL;
  }
};

// A dual interface of a library nobody registered.
class ComProbe : public com::IDispatch {
 protected:
  // Protected and not virtual, so nobody can delete a wrapper through the interface pointer. Its
  // life ends through Release.
  ~ComProbe() = default;
};
constexpr ComLibraryRef kUnregistered{com::guidFromText("0BADC0DE-0000-4000-8000-000000000001"), 1,
                                      0};
constexpr com::IID kProbeIid = com::guidFromText("0BADC0DE-0000-4000-8000-000000000002");
// Runs the same type information code as the real duals, but with a library id that SetUp does not
// register, so that loading fails.
class ProbeObject final : public ComDualObject<ComProbe, kUnregistered, kProbeIid> {
 public:
  using ComDualObject::ComDualObject;
};
constexpr ComItfMapRow kProbeRow{&kProbeIid, comWrapperNew<ProbeObject>};

class DualWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A function-local static, so the type library is registered once per process and later tests
    // reuse the result. A failed registration then fails the setup of every test here.
    static const bool registered = com::SUCCEEDED(com::comRegisterTypeLib(&kShtcComTypeLib));
    ASSERT_TRUE(registered);
    hqKernel = &kernel;
    kernel.extension.engine = &engine;
    engine.context = kernel.comContext();
    // Rows 0 to 13 are the duals, 14 and 15 the two plain interfaces. Row 16 stays zeroed: the
    // engine receives only a pointer to the table and no length, so that row has to mark the end.
    for (size_t row = 0; row < kDualRows; ++row) map_[row] = kShtcComDualRows[row];
    map_[kDualRows] = {&com::IID_ISupportErrorInfo, comWrapperNew<ErrorInfoObject>};
    map_[kDualRows + 1] = {&com::IID_IConnectionPointContainer, comWrapperNew<ContainerObject>};
    engine.interfaces = map_.data();
  }
  // The runtime found by one test belongs to that test's kernel, which dies with the fixture. It
  // has to be forgotten here so that the next test looks it up in its own kernel and its load
  // count starts afresh.
  void TearDown() override {
    hqKernel = nullptr;
    hqRuxSessionFactoryForget();
    EXPECT_EQ(engine.usesHeld(), 0) << "a wrapper or binding was left behind";
  }

  // A wrapper of dual row `row`, as the engine hands one out.
  template <class Itf = com::IDispatch>
  Itf* dual(size_t row) {
    // The cast is unchecked, so Itf must be an interface that the row's wrapper really implements.
    // The wrapper arrives with one reference, which the test has to release or TearDown reports
    // it.
    return static_cast<Itf*>(engine.wrap(kShtcComDualRows[row]));
  }
  // Needs at least one recorded call, which is why the tests assert the size first. The reference
  // ends with the next call or clear of the list.
  const testing::ComInvokedCall& lastCall() const { return kernel.invoked.back(); }

  ComTestKernel kernel;
  RecordingComEngine engine;

 private:
  // Two rows beyond the duals for the plain interfaces and one more that stays zeroed.
  std::array<ComItfMapRow, kDualRows + 3> map_{};
};

// Asks one wrapper for 20 identifiers: the 14 dual rows, four further interfaces it must find and
// two it must refuse. Each question has to reach the engine once, within one attach and detach and
// one bound context.
TEST_F(DualWrapperTest, QueryInterfaceAsksTheEngineInsideTheGuardForEveryIdentifier) {
  struct Case {
    com::IID iid;
    com::HRESULT expected;
  };
  std::vector<Case> cases;
  for (size_t row = 0; row < kDualRows; ++row) cases.push_back({iidOfRow(row), com::S_OK});
  cases.push_back({com::IID_IUnknown, com::S_OK});
  cases.push_back({com::IID_IDispatch, com::S_OK});
  cases.push_back({com::IID_ISupportErrorInfo, com::S_OK});
  cases.push_back({com::IID_IConnectionPointContainer, com::S_OK});
  cases.push_back({com::guidFromText("12345678-9ABC-4DEF-8123-456789ABCDEF"), com::E_NOINTERFACE});
  // A well-known COM interface that is not in the map, so being well known is not enough to be
  // found.
  cases.push_back({com::IID_IClassFactory, com::E_NOINTERFACE});

  com::IDispatch* first = dual(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.iid.data1));
    engine.clear();
    // The kernel's counters run on over the whole test and engine.clear() does not reset them, so
    // each case measures the difference from here.
    int attaches = kernel.attaches, detaches = kernel.detaches;
    int binds = kernel.contexts.binds, closes = kernel.contexts.closes;
    // A non-null start value, so that the null expected after a refusal proves the wrapper wrote
    // it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(first->QueryInterface(c.iid, &out), c.expected);
    ASSERT_EQ(engine.count("comQueryInterface"), 1u);
    EXPECT_TRUE(engine.calls()[0].iid == c.iid);
    EXPECT_NE(engine.calls()[0].ctx, nullptr);
    EXPECT_EQ(kernel.attaches, attaches + 1);
    EXPECT_EQ(kernel.detaches, detaches + 1);
    EXPECT_STREQ(kernel.lastContextName.load(), "COM MTA");
    EXPECT_EQ(kernel.contexts.binds, binds + 1);
    EXPECT_EQ(kernel.contexts.closes, closes + 1);
    if (c.expected == com::S_OK) {
      ASSERT_NE(out, nullptr);
      // The count drops straight to 0 because the engine hands out a new wrapper with its own
      // single reference, also when the identifier is the one of the wrapper that was asked.
      EXPECT_EQ(static_cast<com::IUnknown*>(out)->Release(), 0u);
    } else {
      EXPECT_EQ(out, nullptr);
    }
  }
  EXPECT_EQ(kernel.contexts.session.uses, 0);
  EXPECT_EQ(kernel.extensionLoads, 1);  // the runtime is found once, not at every call
  EXPECT_EQ(first->Release(), 0u);
}

// Covers two failures: the engine answers with an error status, which passes through the engine's
// own translation, and the thread cannot attach, which gives a plain E_FAIL. The output is nulled
// in both.
TEST_F(DualWrapperTest, QueryInterfaceFailuresBecomeHresults) {
  com::IDispatch* first = dual(0);
  void* out = reinterpret_cast<void*>(1);

  engine.queryStatus = HQ_E_NOMEM;
  EXPECT_EQ(first->QueryInterface(com::IID_IDispatch, &out), static_cast<com::HRESULT>(HQ_E_NOMEM));
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(engine.count("comStatusToHresult"), 1u);
  EXPECT_EQ(engine.calls().back().kind, 1u);
  EXPECT_EQ(engine.calls().back().status, HQ_E_NOMEM);
  EXPECT_FALSE(engine.calls().back().hasText);

  // A thread that cannot enter the runtime asks the engine nothing.
  engine.clear();
  engine.queryStatus = HQ_OK;
  kernel.attachFails = true;
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(first->QueryInterface(com::IID_IDispatch, &out), com::E_FAIL);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(engine.calls().empty());
  // Restored before the last Release, which enters the runtime to destroy the wrapper.
  kernel.attachFails = false;
  EXPECT_EQ(first->Release(), 0u);
}

// The count goes 1, 2, 1, 0. Only the last step may attach, so the cheap steps cost no entry into
// the runtime.
TEST_F(DualWrapperTest, ReleaseEntersTheRuntimeOnlyToDestroy) {
  com::IDispatch* wrapper = dual(3);
  EXPECT_EQ(wrapper->AddRef(), 2u);
  EXPECT_EQ(wrapper->Release(), 1u);
  EXPECT_EQ(kernel.attaches, 0);
  EXPECT_EQ(engine.count("comDestroyWrapper"), 0u);

  EXPECT_EQ(wrapper->Release(), 0u);
  EXPECT_EQ(kernel.attaches, 1);
  EXPECT_EQ(kernel.detaches, 1);
  ASSERT_EQ(engine.count("comDestroyWrapper"), 1u);
  EXPECT_NE(engine.calls().back().ctx, nullptr);
}

// A wrapper whose last reference goes on a thread that cannot attach must not leak, so the engine
// is still asked to destroy it, with a null context.
TEST_F(DualWrapperTest, ReleaseToZeroWithoutTheRuntimeStillDestroys) {
  com::IDispatch* wrapper = dual(5);
  kernel.attachFails = true;
  EXPECT_EQ(wrapper->Release(), 0u);
  ASSERT_EQ(engine.count("comDestroyWrapper"), 1u);
  EXPECT_EQ(engine.calls().back().ctx, nullptr);  // destroyed without a context
}

// Eight threads work on one wrapper: 100 balanced AddRef and Release pairs, then the type
// information, then a QueryInterface. The creating reference is held throughout, so the shared
// count cannot reach 0 early.
TEST_F(DualWrapperTest, ConcurrentCallersShareOneCountAndOneCachedTypeInfo) {
  com::IDispatch* wrapper = dual(9);
  constexpr int kThreads = 8;
  std::vector<com::ITypeInfo*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        wrapper->AddRef();
        wrapper->Release();
      }
      com::ITypeInfo* info = nullptr;
      if (wrapper->GetTypeInfo(0, 0, &info) == com::S_OK) {
        // Each thread writes only its own slot and the vector never grows, so no lock is needed.
        // The pointer is compared after the join and never dereferenced.
        seen[t] = info;
        info->Release();
      }
      void* other = nullptr;
      if (wrapper->QueryInterface(com::IID_IDispatch, &other) == com::S_OK)
        static_cast<com::IUnknown*>(other)->Release();
    });
  for (std::thread& thread : threads) thread.join();
  for (com::ITypeInfo* info : seen) {
    EXPECT_NE(info, nullptr);
    EXPECT_EQ(info, seen[0]);  // the one the wrapper kept
  }
  // These are the eight wrappers the threads got from QueryInterface and released. The shared one
  // is still alive and goes in the next line.
  EXPECT_EQ(engine.count("comDestroyWrapper"), static_cast<size_t>(kThreads));
  EXPECT_EQ(wrapper->Release(), 0u);
}

// A wrong index leaves the output untouched, while an unknown language nulls it. Neutral and the
// two English languages are accepted, 0x0407 is not.
TEST_F(DualWrapperTest, GetTypeInfoChecksIndexLanguageAndOutput) {
  struct Case {
    com::UINT index;
    com::LCID lcid;
    bool nullOut;
    com::HRESULT expected;
  };
  const Case cases[] = {
      {0, 0x0000, false, com::S_OK},
      {0, 0x0409, false, com::S_OK},
      {0, 0x0809, false, com::S_OK},
      {0, 0x0407, false, com::DISP_E_UNKNOWNLCID},
      {1, 0x0409, false, com::TYPE_E_ELEMENTNOTFOUND},
      {0, 0x0409, true, com::E_POINTER},
  };
  com::IDispatch* wrapper = dual(12);
  com::UINT count = 0;
  EXPECT_EQ(wrapper->GetTypeInfoCount(&count), com::S_OK);
  EXPECT_EQ(count, 1u);
  com::ITypeInfo* cached = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lcid);
    // An address that is never dereferenced. It tells an output left alone from one that was set
    // to null.
    auto* sentinel = reinterpret_cast<com::ITypeInfo*>(8);
    com::ITypeInfo* info = sentinel;
    EXPECT_EQ(wrapper->GetTypeInfo(c.index, c.lcid, c.nullOut ? nullptr : &info), c.expected);
    if (c.expected == com::TYPE_E_ELEMENTNOTFOUND || c.nullOut) {
      EXPECT_EQ(info, sentinel);  // untouched
    } else if (c.expected != com::S_OK) {
      EXPECT_EQ(info, nullptr);
    } else {
      ASSERT_NE(info, nullptr);
      if (cached) {
        // The earlier pointer was already released by the test, but the wrapper keeps its own
        // reference, so the address stays valid and must come back the same.
        EXPECT_EQ(info, cached);  // loaded once per wrapper
      }
      cached = info;
      com::ComString name;
      // Member id -1 asks for the documentation of the type itself rather than of one of its
      // members, so the name shows which interface row 12 loaded.
      ASSERT_EQ(info->GetDocumentation(-1, name.out(), nullptr, nullptr, nullptr), com::S_OK);
      EXPECT_EQ(name.view(), u"LoadBalance_1_2");
      info->Release();
    }
  }
  EXPECT_EQ(kernel.attaches, 0);  // answered in the module
  EXPECT_EQ(wrapper->Release(), 0u);
}

// A failed load must not be remembered as a result: the output is null and so is the wrapper's
// cached pointer, which leaves a later call free to try again.
TEST_F(DualWrapperTest, AnUnregisteredLibraryCachesNothing) {
  auto* probe = static_cast<com::IDispatch*>(engine.wrap(kProbeRow));
  com::ITypeInfo* info = reinterpret_cast<com::ITypeInfo*>(8);
  EXPECT_EQ(probe->GetTypeInfo(0, 0, &info), com::TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(comFieldsOf<ProbeObject>(probe)->typeInfo.load(), nullptr);
  EXPECT_EQ(probe->Release(), 0u);
}

TEST_F(DualWrapperTest, ANonNullInterfaceIsRefusedBeforeTheLibraryLoads) {
  com::IDispatch* wrapper = dual(0);
  // A writable array, because LPOLESTR points to non-const characters and a literal would not
  // convert.
  com::OLECHAR name[] = u"Ping";
  com::LPOLESTR names[] = {name};
  com::DISPID id = 0;
  EXPECT_EQ(wrapper->GetIDsOfNames(com::IID_IDispatch, names, 1, 0, &id),
            com::DISP_E_UNKNOWNINTERFACE);
  com::DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(wrapper->Invoke(0x60020004, com::IID_IUnknown, 0, com::DISPATCH_METHOD, &none,
                            nullptr, nullptr, nullptr),
            com::DISP_E_UNKNOWNINTERFACE);
  // The cached pointer is still null, which shows that both calls were refused on the identifier
  // alone, before any type information was needed.
  EXPECT_EQ(comFieldsOf<ComObject<ComLoadBalance_1_0>>(wrapper)->typeInfo.load(), nullptr);
  EXPECT_TRUE(kernel.invoked.empty());
  EXPECT_EQ(wrapper->Release(), 0u);
}

// Ping's request: only the interface row differs between the three versions of LoadBalance.
void expectPing(const testing::ComInvokedCall& call, size_t row, com::IUnknown* wrapper,
                RecordingComEngine& engine, ComTestKernel& kernel, com::BSTR text) {
  EXPECT_EQ(call.context, kernel.comContext());
  EXPECT_EQ(call.record.compRef, &engine.compRef);
  // The row tells the three versions apart. Method index 7 counts within the interface, while slot
  // 4 is the position in the class's own method table, so the two numbers need not agree.
  EXPECT_EQ(call.record.interfaceIndex, static_cast<int16_t>(row));
  EXPECT_EQ(call.record.methodIndex, 7);
  EXPECT_EQ(call.record.sinkIndex, 4);
  // A failing ASSERT leaves only this helper and not the calling test. It stands here because the
  // cells are indexed next.
  ASSERT_EQ(call.record.argCount, 1u);
  EXPECT_EQ(call.cells[0].kind, RUX_ARG_STRING);
  EXPECT_EQ(call.cells[0].direction, RUX_DIR_IN);
  EXPECT_EQ(call.cells[0].value.out, text);  // the caller's string as passed
  EXPECT_EQ(call.request.compRef, &engine.compRef);
  EXPECT_EQ(call.request.wrapper, wrapper);
  EXPECT_EQ(call.request.slot, 4u);
  EXPECT_EQ(call.request.method, &kServerHatcherClass.methods[4]);
  ASSERT_NE(call.request.descriptor, nullptr);
  EXPECT_EQ(call.request.descriptor->row, row);
  EXPECT_EQ(call.request.descriptor->index, 7);
  EXPECT_EQ(call.request.descriptor->slot, 4);
}

TEST_F(DualWrapperTest, PingReachesMethodSevenThroughEachLoadBalanceVersion) {
  com::ComString text(u"hatcher-7");
  // A failure code as the invoker's answer, so that getting it back proves the stub returns that
  // answer and not a fixed S_OK.
  kernel.invokeAnswer = static_cast<com::HRESULT>(0x80047008);
  // The three rows are the versions of LoadBalance. All are called through the 1_0 interface, and
  // the late-bound member id for Ping is the same in each.
  for (size_t row : {0u, 2u, 12u}) {
    SCOPED_TRACE(row);
    auto* wrapper = dual<ComLoadBalance_1_0>(row);

    // Early-bound: the interface's own entry; the stub answers what the invoker wrote.
    EXPECT_EQ(wrapper->Ping(text.get()), static_cast<com::HRESULT>(0x80047008));
    ASSERT_EQ(kernel.invoked.size(), 1u);
    expectPing(lastCall(), row, wrapper, engine, kernel, text.get());

    // Late-bound: the name's member id, then Invoke runs the same stub.
    com::OLECHAR name[] = u"PING";
    com::LPOLESTR names[] = {name};
    com::DISPID id = 0;
    ASSERT_EQ(wrapper->GetIDsOfNames(com::IID_NULL, names, 1, 0x0409, &id), com::S_OK);
    EXPECT_EQ(id, 0x60020004);
    com::VARIANT arg;
    com::VariantInit(&arg);
    arg.vt = com::VT_BSTR;
    // The variant only borrows the string. It is never cleared, as text remains the owner and
    // frees it.
    arg.bstrVal = text.get();
    com::DISPPARAMS params{&arg, nullptr, 1, 0};
    // Success now, so that Invoke's own result is checked instead of a method failure passed
    // through it.
    kernel.invokeAnswer = com::S_OK;
    EXPECT_EQ(wrapper->Invoke(id, com::IID_NULL, 0x0409, com::DISPATCH_METHOD, &params, nullptr,
                              nullptr, nullptr),
              com::S_OK);
    ASSERT_EQ(kernel.invoked.size(), 2u);
    EXPECT_EQ(lastCall().record.interfaceIndex, static_cast<int16_t>(row));
    EXPECT_EQ(lastCall().record.methodIndex, 7);
    EXPECT_EQ(lastCall().request.slot, 4u);
    EXPECT_EQ(lastCall().request.wrapper, wrapper);

    // The next row expects exactly one recorded call and the failure code again, so both are put
    // back here.
    kernel.invoked.clear();
    kernel.invokeAnswer = static_cast<com::HRESULT>(0x80047008);
    EXPECT_EQ(wrapper->Release(), 0u);
  }
}

// What the invoker would store through an output cell, so late-bound results can be read.
TEST_F(DualWrapperTest, LateBoundOutputsComeBackAsTheResult) {
  auto* wrapper = dual<ComLoadBalance_1_1>(2);
  // Plays the invoker and writes through the output cell. Slot 5 has its output in cell 0, slot 13
  // in cell 1 behind the instance argument.
  kernel.onInvoke = [](const ComCallRequest& request) {
    const ArgCell* cells = request.record->cells;
    if (request.slot == 5)
      *static_cast<com::BSTR*>(cells[0].value.out) = com::SysAllocString(u"lb-1");
    if (request.slot == 13) *static_cast<com::LONG*>(cells[1].value.out) = 4711;
  };
  // The second row asks for the property in lower case and with the method flag, and must end at
  // the same member id and slot as the first.
  const struct {
    const char16_t* name;
    com::DISPID id;
    com::WORD flags;
    size_t slot;
    com::VARTYPE resultType;
  } cases[] = {
      // The property get is named by the property and answers to either flag.
      {u"LoadBalanceID", 0x60020005, com::DISPATCH_PROPERTYGET, 5, com::VT_BSTR},
      {u"loadbalanceid", 0x60020005, com::DISPATCH_METHOD, 5, com::VT_BSTR},
      // A parameter labelled retval is the result.
      {u"GetListenPort", 0x6002000A, com::DISPATCH_METHOD, 13, com::VT_I4},
  };
  com::ComString instance(u"instance-1");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    kernel.invoked.clear();
    // GetIDsOfNames takes non-const characters, so the literal is copied into a string first.
    std::u16string name = c.name;
    com::LPOLESTR names[] = {name.data()};
    com::DISPID id = 0;
    ASSERT_EQ(wrapper->GetIDsOfNames(com::IID_NULL, names, 1, 0, &id), com::S_OK);
    EXPECT_EQ(id, c.id);
    com::VARIANT arg;
    com::VariantInit(&arg);
    arg.vt = com::VT_BSTR;
    arg.bstrVal = instance.get();
    // Only GetListenPort takes an input, so the property rows pass a count of 0 and the variant
    // behind the pointer is not an argument for them.
    com::DISPPARAMS params{&arg, nullptr, c.slot == 13 ? 1u : 0u, 0};
    com::ComVariant result;
    ASSERT_EQ(wrapper->Invoke(id, com::IID_NULL, 0, c.flags, &params, &result, nullptr, nullptr),
              com::S_OK);
    ASSERT_EQ(kernel.invoked.size(), 1u);
    EXPECT_EQ(lastCall().request.slot, c.slot);
    ASSERT_EQ(result.vt, c.resultType);
    if (c.resultType == com::VT_BSTR) {
      EXPECT_EQ(std::u16string_view(result.bstrVal), u"lb-1");
    } else {
      EXPECT_EQ(result.lVal, 4711);
    }
  }
  kernel.onInvoke = nullptr;
  EXPECT_EQ(wrapper->Release(), 0u);
}

// VARIANT_TRUE is -1, which is 0xFFFF in 16 bits. It and a plain 1 must both arrive as 1, so the
// stub has to test for non-zero and not copy the value.
TEST_F(DualWrapperTest, ABooleanArrivesAsOneByte) {
  const struct {
    com::VARIANT_BOOL shutdown;
    uint8_t expected;
  } cases[] = {{com::VARIANT_TRUE, 1}, {1, 1}, {com::VARIANT_FALSE, 0}};
  auto* wrapper = dual<ComHatcherAdministration_1_1>(11);
  com::ComString name(u"LogicalServer");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shutdown);
    kernel.invoked.clear();
    EXPECT_EQ(wrapper->RefreshApplicationServer(name.get(), c.shutdown), com::S_OK);
    ASSERT_EQ(kernel.invoked.size(), 1u);
    const testing::ComInvokedCall& call = lastCall();
    EXPECT_EQ(call.record.methodIndex, 7);
    EXPECT_EQ(call.request.slot, 45u);
    ASSERT_EQ(call.cells.size(), 2u);
    EXPECT_EQ(call.cells[1].kind, RUX_ARG_BOOL);
    // Comparing the whole word and not just its low byte also catches bits left over from the
    // 16-bit value.
    EXPECT_EQ(call.cells[1].value.word, c.expected);  // the byte alone, the rest zero
  }
  EXPECT_EQ(wrapper->Release(), 0u);
}

TEST_F(DualWrapperTest, ArgumentFreeMethodsPassNoCells) {
  auto* administration = dual<ComHatcherAdministration_1_0>(1);
  auto* server = dual<ComServerAdministration_1_0>(4);
  auto* log = dual<ComServerLog_1_0>(6);
  const struct {
    // A captureless lambda converts to this pointer type, so three different interfaces fit in one
    // table. Each lambda casts back down unchecked, so its row must carry the wrapper of that same
    // interface.
    com::HRESULT (*call)(com::IUnknown*);
    com::IUnknown* wrapper;
    size_t slot;
  } cases[] = {
      {[](com::IUnknown* w) { return static_cast<ComHatcherAdministration_1_0*>(w)->Refresh(); },
       administration, 9},
      {[](com::IUnknown* w) {
         return static_cast<ComServerAdministration_1_0*>(w)->ResetPerformanceCounters();
       },
       server, 20},
      {[](com::IUnknown* w) { return static_cast<ComServerAdministration_1_0*>(w)->StopServer(); },
       server, 21},
      {[](com::IUnknown* w) {
         return static_cast<ComServerAdministration_1_0*>(w)->DeferredStopServer();
       },
       server, 22},
      {[](com::IUnknown* w) { return static_cast<ComServerAdministration_1_0*>(w)->PauseServer(); },
       server, 23},
      {[](com::IUnknown* w) {
         return static_cast<ComServerAdministration_1_0*>(w)->ContinueServer();
       },
       server, 24},
      {[](com::IUnknown* w) { return static_cast<ComServerAdministration_1_0*>(w)->CacheFlush(); },
       server, 25},
      {[](com::IUnknown* w) { return static_cast<ComServerLog_1_0*>(w)->ClearRuxServerAppender(); },
       log, 29},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    kernel.invoked.clear();
    EXPECT_EQ(c.call(c.wrapper), com::S_OK);
    ASSERT_EQ(kernel.invoked.size(), 1u);
    EXPECT_EQ(lastCall().request.slot, c.slot);
    EXPECT_EQ(lastCall().record.argCount, 0u);
    // Without arguments the cell pointer must be null and not the address of an empty array.
    EXPECT_EQ(lastCall().record.cells, nullptr);
  }
  for (com::IUnknown* w : {static_cast<com::IUnknown*>(administration),
                           static_cast<com::IUnknown*>(server), static_cast<com::IUnknown*>(log)})
    EXPECT_EQ(w->Release(), 0u);
}

// These inputs travel as the address of a variable inside the stub, so the cell has to be followed
// once more to reach the value.
TEST_F(DualWrapperTest, UuidTextsAndWideIntegersGoByTheAddressOfTheStubsCopy) {
  auto* activity = dual<ComLaunchedServerActivity_1_0>(7);
  com::ComString id(u"6F9619FF-8B86-D011-B42D-00C04FC964FF");
  com::BSTR seenText = nullptr;
  com::LONGLONG seenPid = 0;
  // The values are read during the call, because the stub's copies are gone once it returns. The
  // cells themselves may still be inspected afterwards.
  kernel.onInvoke = [&](const ComCallRequest& request) {
    const ArgCell* cells = request.record->cells;
    ASSERT_EQ(cells[0].kind, RUX_ARG_UUID);
    seenText = *static_cast<com::BSTR*>(cells[0].value.out);
    ASSERT_EQ(cells[1].kind, RUX_ARG_I64);
    // 0x123456789A needs 37 bits, so a stub that cut the process identifier to 32 would be noticed
    // here.
    seenPid = *static_cast<com::LONGLONG*>(cells[1].value.out);
  };
  EXPECT_EQ(activity->ProcessIdentifier(id.get(), 0x123456789ALL), com::S_OK);
  EXPECT_EQ(seenText, id.get());
  EXPECT_EQ(seenPid, 0x123456789ALL);
  EXPECT_EQ(lastCall().request.slot, 36u);
  EXPECT_EQ(lastCall().record.methodIndex, 7);

  // Outputs carry the caller's pointers.
  kernel.onInvoke = nullptr;
  // Stays null, as no hook writes an output now, so there is no string to free at the end.
  com::BSTR uri = nullptr;
  EXPECT_EQ(activity->GetServerURI(id.get(), id.get(), &uri), com::S_OK);
  ASSERT_EQ(lastCall().cells.size(), 3u);
  EXPECT_EQ(lastCall().cells[2].kind, RUX_ARG_STRING_OUT);
  EXPECT_EQ(lastCall().cells[2].direction, RUX_DIR_OUT);
  // For an output the cell holds the caller's own pointer with no copy between, so what the
  // invoker stores lands directly in the caller's variable.
  EXPECT_EQ(lastCall().cells[2].value.out, &uri);
  EXPECT_EQ(activity->Release(), 0u);
}

}  // namespace
}  // namespace hq
