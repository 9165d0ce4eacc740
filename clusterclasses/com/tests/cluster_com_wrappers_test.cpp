// The COM objects of ClusterServer and ClusterSession against a recording engine and a recording
// host: the interface maps the classes publish, their ISupportErrorInfo, the call record and
// request each method stub hands the invoker, and the wrappers' type information.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "clsr_com_interfaces.h"
#include "clss_com_interfaces.h"
#include "clusterclasses/com/cluster_com_tables.h"
#include "hq/cluster_class_desc.h"
#include "hq/com/com_strings.h"
#include "hq/com/com_variant.h"
#include "runtime/frame/module_frame.h"
#include "runtime/rux/session_bind.h"
#include "runtime/testsupport/com_test_host.h"
#include "runtime/testsupport/recording_com_engine.h"

namespace hq {
namespace {

using namespace clustercom;
using testing::ComInvokedCall;
using testing::ComTestKernel;
using testing::RecordingComEngine;

struct ClassCase {
  const char* name;
  const RuxClassDesc* cls;
  // Dereferences the lookup without a check, so cls must point at one of the two real
  // descriptions; a copy of one yields null, as the first test shows.
  const ComClassTables& tables() const { return *clusterComTables(*cls); }
};
// The order matters: the cls numbers in the case tables below index this array, 0 for
// ClusterServer and 1 for ClusterSession.
const ClassCase kClasses[] = {{"ClusterServer", &kClusterServerClass},
                              {"ClusterSession", &kClusterSessionClass}};

// Joins the recording kernel and recording engine to the real wrappers. The fixture is built anew
// for each test, so a test starts with no recorded calls and no wrappers in use.
class ClusterComTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Late-bound calls and type information need the library, so it is registered first. SUCCEEDED
    // also accepts S_FALSE, which a repeated registration in the same process returns.
    ASSERT_TRUE(com::SUCCEEDED(clusterComRegisterTypeLib()));
    hqKernel = &kernel;
    kernel.extension.engine = &engine;
    // The engine must carry the kernel's own COM context, because the stub test compares the
    // context of each recorded call with it.
    engine.context = kernel.comContext();
  }
  void TearDown() override {
    hqKernel = nullptr;
    hqRuxSessionFactoryForget();
    // Each wrapper a test obtains must be released by that test, including those from
    // QueryInterface; one missed Release leaves a use held and fails here.
    EXPECT_EQ(engine.usesHeld(), 0) << "a wrapper or binding was left behind";
  }

  // The wrapper of row `row` of the class's interface map, as the engine hands one out.
  template <class Itf = com::IUnknown>
  Itf* wrap(const ComClassTables& tables, size_t row) {
    // The engine gets the class's whole map before it wraps one row, so that QueryInterface on the
    // wrapper can reach the other rows. The cast below is unchecked: Itf must be IUnknown,
    // IDispatch or the dual of that very row.
    engine.interfaces = tables.interfaces;
    return static_cast<Itf*>(engine.wrap(tables.interfaces[row]));
  }
  // Needs at least one recorded call, and refers into the kernel's own list: take a copy if
  // another call will be recorded while the result is still in use.
  const ComInvokedCall& lastCall() const { return kernel.invoked.back(); }

  ComTestKernel kernel;
  RecordingComEngine engine;
};

// The map's layout is fixed: the duals in description order, then ISupportErrorInfo, then a null
// entry. A class with three duals therefore has ISupportErrorInfo at row 3 and the end at row 4.
TEST_F(ClusterComTest, EachClassPublishesItsDualsThenISupportErrorInfo) {
  for (const ClassCase& c : kClasses) {
    SCOPED_TRACE(c.name);
    const ComClassTables& tables = c.tables();
    size_t duals = c.cls->interfaces.size();
    for (size_t row = 0; row < duals; ++row) {
      ASSERT_NE(tables.interfaces[row].iid, nullptr);
      EXPECT_TRUE(*tables.interfaces[row].iid == com::guidOf(c.cls->interfaces[row].iid));
    }
    ASSERT_NE(tables.interfaces[duals].iid, nullptr);
    EXPECT_TRUE(*tables.interfaces[duals].iid == com::IID_ISupportErrorInfo);
    EXPECT_EQ(tables.interfaces[duals + 1].iid, nullptr);  // the end of the map
    // Components come from the balancer's adapter only, and neither class has events.
    EXPECT_EQ(tables.classFactory, nullptr);
    EXPECT_EQ(tables.connectionPoints, nullptr);
  }
  // Another class, even one described alike, has none.
  constexpr RuxClassDesc kLookalike = kClusterServerClass;
  // The copy has the same class identifier and interfaces but a different address, so this holds
  // only if the lookup compares the address of the description, not its contents.
  EXPECT_EQ(clusterComTables(kLookalike), nullptr);
}

// Only the class's own duals count. The other class's duals get S_FALSE, and so do IUnknown,
// IDispatch and ISupportErrorInfo, although the wrapper answers QueryInterface for the last of
// these.
TEST_F(ClusterComTest, ISupportErrorInfoAnswersForTheClassOwnInterfacesOnly) {
  using namespace clusteradmin;
  // An interface that neither class describes, so both are expected to answer S_FALSE.
  const com::IID loadBalance = com::guidFromText("EB9520D2-657A-11D5-8861-00C04F48BC53");
  const struct {
    size_t cls;
    com::IID iid;
    com::HRESULT expected;
  } cases[] = {
      {0, com::guidOf(kClusterServer), com::S_OK},
      {0, com::guidOf(kServerAdministration), com::S_OK},
      {0, com::guidOf(kServerInformation), com::S_OK},
      {0, com::guidOf(kClusterSession), com::S_FALSE},
      {0, com::guidOf(kSessionAdministration), com::S_FALSE},
      {0, com::guidOf(kServerSessions), com::S_FALSE},
      {0, com::IID_ISupportErrorInfo, com::S_FALSE},
      {0, com::IID_IUnknown, com::S_FALSE},
      {0, loadBalance, com::S_FALSE},
      {1, com::guidOf(kClusterSession), com::S_OK},
      {1, com::guidOf(kSessionAdministration), com::S_OK},
      {1, com::guidOf(kServerAdministration), com::S_FALSE},
      {1, com::guidOf(kServerInformation), com::S_FALSE},
      {1, com::guidOf(kClusterServer), com::S_FALSE},
      {1, com::IID_IDispatch, com::S_FALSE},
      {1, loadBalance, com::S_FALSE},
  };
  for (const auto& c : cases) {
    const ClassCase& cls = kClasses[c.cls];
    // The trace shows the first field of the identifier in decimal: 573F79F7, the ClusterServer
    // interface, appears as 1463777783.
    SCOPED_TRACE(std::string(cls.name) + " " + ::testing::PrintToString(c.iid.data1));
    // Asked for through a dual, as a COM client reaches it.
    auto* dual = wrap(cls.tables(), 0);
    void* out = nullptr;
    ASSERT_EQ(dual->QueryInterface(com::IID_ISupportErrorInfo, &out), com::S_OK);
    auto* support = static_cast<com::ISupportErrorInfo*>(out);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(c.iid), c.expected);
    // Reaches zero while the dual is still held: the two interfaces are separate wrappers with
    // separate counts, so each needs its own Release.
    EXPECT_EQ(support->Release(), 0u);
    EXPECT_EQ(dual->Release(), 0u);
  }
}

// One method stub: how to call it on its wrapper and what its record and request must hold. The
// invoke-stub index is the one the class object's table runs: 0 and 1 count uses, 2 is empty,
// then one per slot.
struct StubCase {
  const char* name;
  // Index into kClasses; together with row it picks the wrapper that is handed to call.
  size_t cls;
  size_t row;
  // Must cast to the dual that belongs to row; nothing checks the cast, and a wrong one would run
  // another entry of the function table.
  std::function<com::HRESULT(com::IUnknown*)> call;
  // Counted within one interface, so values repeat between rows: ListCategories of
  // ServerInformation and Close of ClusterServer are both 3.
  int16_t methodIndex;
  // Counted across the whole class, unlike methodIndex: it runs on from one dual to the next, from
  // 3 for Close to 13 for IsAdministrator in ClusterServer.
  size_t stub;
  // One pair per argument in the order of the signature, with the result last; empty for a method
  // without arguments.
  std::vector<std::pair<uint32_t, uint32_t>> cells;  // value type, direction
};

TEST_F(ClusterComTest, EachStubBuildsTheCallRecordOfItsMethod) {
  // Plain numbers on purpose of comparison with the raw record. The UseCategory test below checks
  // the same cells by constant: 10 is RUX_ARG_STRING, 32 is RUX_ARG_INTERFACE_OUT, and directions
  // 1 and 2 are RUX_DIR_IN and RUX_DIR_OUT.
  constexpr std::pair<uint32_t, uint32_t> kArrayOut{27, 2}, kStringIn{10, 1}, kObjectOut{32, 2},
      kBooleanOut{18, 2};
  com::SAFEARRAY* arrays[3] = {};
  com::IUnknown* list = nullptr;
  com::VARIANT_BOOL administrator = 0;
  com::ComString category(u"Rux"), filter(u"*");
  // A method added to a dual needs a row here, and moves the stub numbers of the methods that
  // follow it in its class, later duals included.
  const StubCase cases[] = {
      {"ClusterServer.Close", 0, 0,
       [](com::IUnknown* w) { return static_cast<ComClusterServer_1_0*>(w)->Close(); }, 3, 3, {}},
      {"ListClients", 0, 1,
       [&](com::IUnknown* w) {
         return static_cast<ComServerAdministration_1_0*>(w)->ListClients(&arrays[0], &arrays[1],
                                                                          &arrays[2]);
       },
       6, 4, {kArrayOut, kArrayOut, kArrayOut}},
      {"ResetPerformanceCounters", 0, 1,
       [](com::IUnknown* w) {
         return static_cast<ComServerAdministration_1_0*>(w)->ResetPerformanceCounters();
       },
       7, 5, {}},
      {"StopServer", 0, 1,
       [](com::IUnknown* w) { return static_cast<ComServerAdministration_1_0*>(w)->StopServer(); },
       8, 6, {}},
      {"DeferredStopServer", 0, 1,
       [](com::IUnknown* w) {
         return static_cast<ComServerAdministration_1_0*>(w)->DeferredStopServer();
       },
       9, 7, {}},
      {"PauseServer", 0, 1,
       [](com::IUnknown* w) { return static_cast<ComServerAdministration_1_0*>(w)->PauseServer(); },
       10, 8, {}},
      {"ContinueServer", 0, 1,
       [](com::IUnknown* w) {
         return static_cast<ComServerAdministration_1_0*>(w)->ContinueServer();
       },
       11, 9, {}},
      {"CacheFlush", 0, 1,
       [](com::IUnknown* w) { return static_cast<ComServerAdministration_1_0*>(w)->CacheFlush(); },
       12, 10, {}},
      {"ServerInformation.ListCategories", 0, 2,
       [&](com::IUnknown* w) {
         return static_cast<ComServerInformation_1_0*>(w)->ListCategories(&arrays[0]);
       },
       3, 11, {kArrayOut}},
      {"ServerInformation.UseCategory", 0, 2,
       [&](com::IUnknown* w) {
         return static_cast<ComServerInformation_1_0*>(w)->UseCategory(category.get(),
                                                                       filter.get(), &list);
       },
       4, 12, {kStringIn, kStringIn, kObjectOut}},
      {"IsAdministrator", 0, 2,
       [&](com::IUnknown* w) {
         return static_cast<ComServerInformation_1_0*>(w)->IsAdministrator(&administrator);
       },
       5, 13, {kBooleanOut}},
      {"ClusterSession.Close", 1, 0,
       [](com::IUnknown* w) { return static_cast<ComClusterSession_1_0*>(w)->Close(); }, 3, 3, {}},
      {"EndSession", 1, 1,
       [](com::IUnknown* w) { return static_cast<ComSessionAdministration_1_0*>(w)->EndSession(); },
       3, 4, {}},
      {"SessionAdministration.ResetPerformanceCounters", 1, 1,
       [](com::IUnknown* w) {
         return static_cast<ComSessionAdministration_1_0*>(w)->ResetPerformanceCounters();
       },
       4, 5, {}},
      {"SessionAdministration.ListCategories", 1, 1,
       [&](com::IUnknown* w) {
         return static_cast<ComSessionAdministration_1_0*>(w)->ListCategories(&arrays[0]);
       },
       5, 6, {kArrayOut}},
      {"SessionAdministration.UseCategory", 1, 1,
       [&](com::IUnknown* w) {
         return static_cast<ComSessionAdministration_1_0*>(w)->UseCategory(category.get(),
                                                                           filter.get(), &list);
       },
       6, 7, {kStringIn, kStringIn, kObjectOut}},
  };
  // The stubs answer what the invoker wrote, converting nothing.
  kernel.invokeAnswer = static_cast<com::HRESULT>(0x803fe601);
  for (const StubCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ClassCase& cls = kClasses[c.cls];
    // Emptied for each case, so that the count of one below proves a single trip to the invoker
    // per method call.
    kernel.invoked.clear();
    com::IUnknown* wrapper = wrap(cls.tables(), c.row);
    // The value has its top bit set, so it is a failure code. It must come back bit for bit, and
    // the record is checked even though the call failed.
    EXPECT_EQ(c.call(wrapper), static_cast<com::HRESULT>(0x803fe601));
    ASSERT_EQ(kernel.invoked.size(), 1u);
    const ComInvokedCall& call = lastCall();
    EXPECT_EQ(call.context, kernel.comContext());  // the engine's "COM MTA" context
    EXPECT_EQ(call.record.compRef, &engine.compRef);
    EXPECT_EQ(call.record.interfaceIndex, static_cast<int16_t>(c.row));
    EXPECT_EQ(call.record.methodIndex, c.methodIndex);
    EXPECT_EQ(call.record.sinkIndex, 4);  // the caller is a COM client
    // Both sizes are asserted, not just expected, because the loop below indexes the recorded
    // cells by the expected count.
    ASSERT_EQ(call.record.argCount, c.cells.size());
    ASSERT_EQ(call.cells.size(), c.cells.size());
    for (size_t i = 0; i < c.cells.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(call.cells[i].kind, c.cells[i].first);
      EXPECT_EQ(call.cells[i].direction, c.cells[i].second);
    }
    if (c.cells.empty()) {
      // Without arguments the record holds a null pointer, not a pointer to an empty array.
      EXPECT_EQ(call.record.cells, nullptr);
    }
    EXPECT_EQ(call.request.compRef, &engine.compRef);
    EXPECT_EQ(call.request.wrapper, wrapper);
    // PauseServer, for example, is stub 8, so its slot is 6 and its description is methods[6],
    // while its index within the interface is 10. The lowest slot used here is 1, which belongs to
    // Close.
    EXPECT_EQ(call.request.slot + 2, c.stub);
    // Compares addresses: the request points into the class description itself, so reordering the
    // description's methods without the wrappers breaks this.
    EXPECT_EQ(call.request.method, &cls.cls->methods[call.request.slot]);
    ASSERT_NE(call.request.descriptor, nullptr);
    EXPECT_EQ(call.request.descriptor->row, c.row);
    // The descriptor repeats all three positions: the row in the map, the index within the
    // interface and the slot within the class. They must agree with the record and the request.
    EXPECT_EQ(call.request.descriptor->index, c.methodIndex);
    EXPECT_EQ(call.request.descriptor->slot, static_cast<int16_t>(call.request.slot));
    // Zero shows that the call left no extra reference on the wrapper.
    EXPECT_EQ(wrapper->Release(), 0u);
  }
}

// UseCategory of both classes, early- and late-bound: the two texts go in as the caller passed
// them, the result goes out through the caller's pointer, as an object reference.
TEST_F(ClusterComTest, UseCategoryPassesTwoTextsInAndAnObjectOut) {
  com::ComString category(u"Information"), filter(u"Rux.*");
  const struct {
    size_t cls;
    size_t row;
    // A plain function pointer is enough, since the lambdas capture nothing and get everything
    // they use as arguments.
    com::HRESULT (*early)(com::IUnknown*, com::BSTR, com::BSTR, com::IUnknown**);
  } cases[] = {
      {0, 2,
       [](com::IUnknown* w, com::BSTR c, com::BSTR f, com::IUnknown** out) {
         return static_cast<ComServerInformation_1_0*>(w)->UseCategory(c, f, out);
       }},
      {1, 1,
       [](com::IUnknown* w, com::BSTR c, com::BSTR f, com::IUnknown** out) {
         return static_cast<ComSessionAdministration_1_0*>(w)->UseCategory(c, f, out);
       }},
  };
  for (const auto& c : cases) {
    const ClassCase& cls = kClasses[c.cls];
    SCOPED_TRACE(cls.name);
    // A dual derives from IDispatch, so this one pointer serves both routes: the lambda casts it
    // to the dual, and Invoke is called on it directly.
    auto* wrapper = wrap<com::IDispatch>(cls.tables(), c.row);
    kernel.invoked.clear();
    com::IUnknown* list = nullptr;
    EXPECT_EQ(c.early(wrapper, category.get(), filter.get(), &list), com::S_OK);
    ASSERT_EQ(kernel.invoked.size(), 1u);
    const ComInvokedCall call = lastCall();  // a copy: the late-bound call below adds another
    EXPECT_EQ(call.record.sinkIndex, 4);
    ASSERT_EQ(call.cells.size(), 3u);
    EXPECT_EQ(call.cells[0].kind, RUX_ARG_STRING);
    EXPECT_EQ(call.cells[0].direction, RUX_DIR_IN);
    // The cell's out member is read for an input too: it holds the caller's own BSTR pointer,
    // which shows the text was not copied on the way.
    EXPECT_EQ(call.cells[0].value.out, category.get());
    EXPECT_EQ(call.cells[1].kind, RUX_ARG_STRING);
    EXPECT_EQ(call.cells[1].direction, RUX_DIR_IN);
    EXPECT_EQ(call.cells[1].value.out, filter.get());
    EXPECT_EQ(call.cells[2].kind, RUX_ARG_INTERFACE_OUT);
    EXPECT_EQ(call.cells[2].direction, RUX_DIR_OUT);
    // The address of the caller's variable, so whatever the invoker writes there lands directly in
    // list.
    EXPECT_EQ(call.cells[2].value.out, &list);

    // Late-bound through the shared type library: the same stub, the retval as the result.
    com::OLECHAR name[] = u"usecategory";
    com::LPOLESTR names[] = {name};
    com::DISPID id = 0;
    // The name is given in lower case although the method is UseCategory: the lookup must ignore
    // case, as late-bound clients expect.
    ASSERT_EQ(wrapper->GetIDsOfNames(com::IID_NULL, names, 1, 0x0409, &id), com::S_OK);
    com::VARIANT args[2];
    com::VariantInit(&args[0]);
    com::VariantInit(&args[1]);
    args[0].vt = com::VT_BSTR;  // arguments go last first
    // The variants only borrow the strings, which category and filter still own, so they are not
    // cleared afterwards; VariantClear would free each text a second time.
    args[0].bstrVal = filter.get();
    args[1].vt = com::VT_BSTR;
    args[1].bstrVal = category.get();
    // Two positional arguments and no named ones. The object result is not among them, yet the
    // stub still has to record three cells.
    com::DISPPARAMS params{args, nullptr, 2, 0};
    com::ComVariant result;
    EXPECT_EQ(wrapper->Invoke(id, com::IID_NULL, 0, com::DISPATCH_METHOD, &params, &result,
                              nullptr, nullptr),
              com::S_OK);
    // The list was not cleared after the early-bound call, so this one is the second entry.
    ASSERT_EQ(kernel.invoked.size(), 2u);
    EXPECT_EQ(lastCall().record.interfaceIndex, call.record.interfaceIndex);
    EXPECT_EQ(lastCall().record.methodIndex, call.record.methodIndex);
    ASSERT_EQ(lastCall().cells.size(), 3u);
    EXPECT_EQ(lastCall().cells[0].kind, RUX_ARG_STRING);
    EXPECT_EQ(lastCall().cells[2].kind, RUX_ARG_INTERFACE_OUT);
    // The third cell, which the early-bound caller supplied as a pointer, is now returned in the
    // result variant as an IUnknown.
    EXPECT_EQ(result.vt, com::VT_UNKNOWN);
    EXPECT_EQ(wrapper->Release(), 0u);
  }
}

// The methods of each dual after IDispatch's seven entries, in their order: the member ids of
// the type library number them from 0x60020000 as the wrappers' function tables order them.
TEST_F(ClusterComTest, EachDualListsItsMethodsInOrderAfterIDispatch) {
  const struct {
    size_t cls;
    size_t row;
    // Kept in function table order, because a name's position in this list is the member id
    // expected for it.
    std::vector<std::u16string> methods;
  } duals[] = {
      {0, 0, {u"Close"}},
      {0, 1,
       {u"ListClients", u"ResetPerformanceCounters", u"StopServer", u"DeferredStopServer",
        u"PauseServer", u"ContinueServer", u"CacheFlush"}},
      {0, 2, {u"ListCategories", u"UseCategory", u"IsAdministrator"}},
      {1, 0, {u"Close"}},
      {1, 1, {u"EndSession", u"ResetPerformanceCounters", u"ListCategories", u"UseCategory"}},
  };
  for (const auto& dual : duals) {
    SCOPED_TRACE(std::string(kClasses[dual.cls].name) + " row " + std::to_string(dual.row));
    auto* wrapper = wrap<com::IDispatch>(kClasses[dual.cls].tables(), dual.row);
    // Catches a method that the description has but this list lacks; the loop below looks up only
    // the names listed here.
    EXPECT_EQ(ruxEntryCount(*kClasses[dual.cls].cls, dual.row), dual.methods.size());
    for (size_t i = 0; i < dual.methods.size(); ++i) {
      std::u16string name = dual.methods[i];
      com::LPOLESTR names[] = {name.data()};
      com::DISPID id = 0;
      ASSERT_EQ(wrapper->GetIDsOfNames(com::IID_NULL, names, 1, 0, &id), com::S_OK);
      // Numbering starts again for each dual: IsAdministrator, third in its interface, is
      // 0x60020002, and both Close methods are 0x60020000.
      EXPECT_EQ(id, 0x60020000 + static_cast<com::DISPID>(i));
    }
    EXPECT_EQ(wrapper->Release(), 0u);
  }
}

TEST_F(ClusterComTest, GetTypeInfoChecksIndexLanguageAndOutput) {
  // Accepted are the neutral locale 0 and two English ones: the low ten bits of both 0x0409 and
  // 0x0809 give primary language 9. German, 0x0407, gives 7 and French, 0x040C, gives 12, and both
  // are refused.
  const struct {
    com::UINT index;
    com::LCID lcid;
    bool nullOut;
    com::HRESULT expected;
  } cases[] = {
      {0, 0x0000, false, com::S_OK},
      {0, 0x0409, false, com::S_OK},
      {0, 0x0809, false, com::S_OK},
      {0, 0x0407, false, com::DISP_E_UNKNOWNLCID},
      {0, 0x040C, false, com::DISP_E_UNKNOWNLCID},
      {1, 0x0409, false, com::TYPE_E_ELEMENTNOTFOUND},
      {0, 0x0409, true, com::E_POINTER},
  };
  const struct {
    size_t cls;
    size_t row;
    const char16_t* type;
  } duals[] = {
      {0, 0, u"ClusterServer_1_0"},
      {0, 1, u"ServerAdministration_1_0"},
      {0, 2, u"ServerInformation_1_0"},
      {1, 0, u"ClusterSession_1_0"},
      {1, 1, u"SessionAdministration_1_0"},
  };
  for (const auto& dual : duals) {
    auto* wrapper = wrap<com::IDispatch>(kClasses[dual.cls].tables(), dual.row);
    com::UINT count = 0;
    EXPECT_EQ(wrapper->GetTypeInfoCount(&count), com::S_OK);
    EXPECT_EQ(count, 1u);
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(std::u16string(dual.type)) + " " +
                   std::to_string(c.index) + " " + std::to_string(c.lcid));
      // An address that is never dereferenced. Being non-null, it tells an output left alone from
      // one set to null.
      auto* sentinel = reinterpret_cast<com::ITypeInfo*>(8);
      com::ITypeInfo* info = sentinel;
      EXPECT_EQ(wrapper->GetTypeInfo(c.index, c.lcid, c.nullOut ? nullptr : &info), c.expected);
      // A bad index leaves the output as it was, an unknown language sets it to null, and success
      // stores a reference that the caller must release. With a null output the local variable was
      // never passed, so it keeps its value.
      if (c.expected == com::TYPE_E_ELEMENTNOTFOUND || c.nullOut) {
        EXPECT_EQ(info, sentinel);  // untouched
      } else if (c.expected != com::S_OK) {
        EXPECT_EQ(info, nullptr);
      } else {
        ASSERT_NE(info, nullptr);
        com::ComString name;
        // Member id -1 asks for the name of the type itself rather than of one of its methods.
        ASSERT_EQ(info->GetDocumentation(-1, name.out(), nullptr, nullptr, nullptr), com::S_OK);
        EXPECT_EQ(name.view(), dual.type);
        info->Release();
      }
    }
    // Checked before the Release below, which does attach.
    EXPECT_EQ(kernel.attaches, 0);  // answered in the module, without entering the runtime
    EXPECT_EQ(wrapper->Release(), 0u);
    // Reset so that the next dual's check starts from zero again.
    kernel.attaches = 0;  // the last release enters it to destroy the wrapper
  }
}

}  // namespace
}  // namespace hq
