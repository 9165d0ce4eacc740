// The ServerHatcher's class factory, connection-point container and error-information object,
// made from the class's published tables by a recording engine on a recording host: what each
// asks of the engine and the runtime, and what a COM client gets back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hatcher/class/com/class_factory.h"
#include "hatcher/class/com/com_tables.h"
#include "hatcher/class/com/error_info_support.h"
#include "hatcher/class/com/tests/dual_rows.h"
#include "hatcher/class/event_source.h"
#include "hatcher/class/server_hatcher_class.h"
#include "hatcher/class/server_hatcher_desc.h"
#include "hq/com/com_error_info.h"
#include "hq/com/com_strings.h"
#include "hq/com/com_type_library.h"
#include "hq/hqhatcher.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/rux/session_bind.h"
#include "runtime/testsupport/com_test_host.h"
#include "runtime/testsupport/recording_com_engine.h"
#include "runtime/testsupport/recording_sink.h"
#include "shtc_com_interfaces.h"

namespace hq {
namespace {

using testing::ComTestKernel;
using testing::iidOfRow;
using testing::kDualRows;
using testing::RecordingComEngine;
using testing::RecordingSink;

// An ID the class does not carry: a creation asking for it runs through to the interface query and
// fails only there.
const com::IID kUnknownIid = com::guidFromText("12345678-9ABC-4DEF-8123-456789ABCDEF");

// Sets the factory up between a recording kernel below it and a recording engine above it. Each
// test changes what these two answer, makes a COM call and then compares the recorded calls and
// the use counts.
class ClassFactoryTest : public ::testing::Test {
 protected:
  // The engine needs the tables, the class object and the context before it is asked for the
  // factory, as it makes the factory from the published class-factory row. createdRef is the
  // component the kernel hands out for a creation, which is why the tests can compare recorded
  // references with &ref.
  void SetUp() override {
    hqKernel = &kernel;
    kernel.extension.engine = &engine;
    engine.context = kernel.comContext();
    engine.interfaces = shtcComTables().interfaces;
    engine.classFactory = shtcComTables().classFactory;
    engine.clsid = com::guidOf(kServerHatcherClass.clsid);
    engine.classObject = &classObject;
    engine.session = &defaultSession;
    ref.classObject = &classObject;
    kernel.contexts.createdRef = &ref;
    void* out = nullptr;
    ASSERT_EQ(engine.comGetClassObject(engine.clsid, com::IID_IClassFactory, &out), com::S_OK);
    factory = static_cast<com::IClassFactory*>(out);
    // Forgets the calls made while fetching the factory, so a test sees only what its own calls
    // caused.
    engine.clear();
  }
  void TearDown() override {
    if (factory) {
      // Zero shows that no test left an extra reference on the factory.
      EXPECT_EQ(factory->Release(), 0u);
    }
    hqKernel = nullptr;
    hqRuxSessionFactoryForget();
    // Runs for every test, so each one must release the interfaces it was handed, or it fails
    // here.
    EXPECT_EQ(engine.usesHeld(), 0) << "a wrapper or binding was left behind";
  }

  // A COM object of the component's interface map, as the engine hands one out.
  template <class Itf>
  Itf* objectOf(const com::IID& iid) {
    // The walk ends at the null row. An ID outside the interface map gives null, and so does
    // IClassFactory, which has a table row of its own.
    for (const ComItfMapRow* row = shtcComTables().interfaces; row->iid; ++row)
      if (*row->iid == iid) return static_cast<Itf*>(engine.wrap(*row));
    return nullptr;
  }

  ComTestKernel kernel;
  RecordingComEngine engine;
  testing::ComTestSession defaultSession;
  ServerHatcherClass classObject{nullptr};
  CompRef ref;
  com::IClassFactory* factory = nullptr;
};

std::u16string errorDescription() {
  com::IErrorInfo* info = nullptr;
  if (com::GetErrorInfo(0, &info) != com::S_OK || !info) return u"<none>";
  com::BSTR text = nullptr;
  info->GetDescription(&text);
  std::u16string out = text ? std::u16string(text, com::SysStringLen(text)) : u"";
  // The description is a copy owned by the caller and the error object a reference, so both are
  // let go here.
  com::SysFreeString(text);
  info->Release();
  return out;
}

TEST_F(ClassFactoryTest, AggregationIsRefusedBeforeAnythingIsAsked) {
  // A non-null start value proves that CreateInstance itself clears the pointer before it refuses.
  void* out = reinterpret_cast<void*>(1);
  // The factory serves as the outer object only because some non-null pointer is needed; the
  // refusal does not look at what it is.
  EXPECT_EQ(factory->CreateInstance(factory, com::IID_IDispatch, &out), com::CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(engine.ops().empty());
  // No attach means the refusal came before the context guard was made.
  EXPECT_EQ(kernel.attaches, 0);
  EXPECT_EQ(kernel.contexts.creates, 0);
  EXPECT_EQ(factory->CreateInstance(nullptr, com::IID_IDispatch, nullptr), com::E_POINTER);
}

TEST_F(ClassFactoryTest, CreateInstanceHandsOutTheInterfaceAndLetsGoOfTheRest) {
  void* out = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, iidOfRow(4), &out), com::S_OK);
  ASSERT_NE(out, nullptr);
  // The order matters: the binding is released only after the query has used it, and the creator's
  // use of the component last. From then on the interface handed out is what keeps the component.
  EXPECT_EQ(engine.ops(),
            (std::vector<std::string>{"comCreateCheck", "comBindComponent", "comQueryInterface",
                                      "comReleaseBinding", "comReleaseComponent"}));
  std::vector<testing::ComEngineCall> calls = engine.calls();
  EXPECT_EQ(calls[1].ref, &ref);
  // Call 2 is the interface query; it must get the client's ID unchanged.
  EXPECT_TRUE(calls[2].iid == iidOfRow(4));
  EXPECT_EQ(calls[4].ref, &ref);
  EXPECT_EQ(kernel.contexts.creates, 1);
  // 11 is the activity a COM creation notes, started once and ended once.
  EXPECT_EQ(kernel.contexts.session.activities, std::vector<uint32_t>{11});
  EXPECT_EQ(kernel.contexts.session.activityEnds, 1);
  EXPECT_EQ(kernel.attaches, 1);
  EXPECT_EQ(kernel.detaches, 1);
  EXPECT_EQ(kernel.contexts.closes, 1);
  // Beside the factory's, only the interface handed out holds a binding.
  EXPECT_EQ(engine.usesHeld(), 2);
  // The client holds the one reference there is, so its first release ends the object.
  EXPECT_EQ(static_cast<com::IUnknown*>(out)->Release(), 0u);
}

// Fails the creation at three depths: at the query, at the binding and at the creation itself. The
// deeper it gets, the more there is to let go, but the client sees a null pointer and an HRESULT
// each time.
TEST_F(ClassFactoryTest, FailedCreationsReleaseTheComponentAndAnswerAnHresult) {
  struct Case {
    const char* name;
    Status create;       // what the runtime's creation answers
    bool bindFails;
    com::IID iid;
    com::HRESULT expected;
    Status converted;    // the status comStatusToHresult is given, HQ_OK: none
    bool released;       // the created component's use is let go
  };
  // In the first row each status is HQ_OK and only the interface is missing, so E_NOINTERFACE is
  // returned without a conversion. In the second the component exists but has no binding, so its
  // use must still be released. In the third no component was made, so there is nothing to
  // release.
  const Case cases[] = {
      {"unknown interface", HQ_OK, false, kUnknownIid, com::E_NOINTERFACE, HQ_OK, true},
      {"no binding", HQ_OK, true, com::IID_IDispatch,
       static_cast<com::HRESULT>(HQ_E_COM_NO_BINDING), HQ_E_COM_NO_BINDING, true},
      {"second component", SHTC_E_COMPONENT_EXISTS, false, com::IID_IDispatch,
       static_cast<com::HRESULT>(0x80bfc523), SHTC_E_COMPONENT_EXISTS, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine.clear();
    engine.bindFails = c.bindFails;
    kernel.contexts.createStatus = c.create;
    // Set anew for each case, so that a null afterwards is the work of this call.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, c.iid, &out), c.expected);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(engine.count("comReleaseComponent"), c.released ? 1u : 0u);
    EXPECT_EQ(engine.count("comDiscardComponent"), 0u);
    EXPECT_EQ(engine.count("comStatusToHresult"), c.converted == HQ_OK ? 0u : 1u);
    for (const testing::ComEngineCall& call : engine.calls())
      if (call.op == "comStatusToHresult") {
        EXPECT_EQ(call.status, c.converted);
        // Kind 1 is the factory's creation kind, under which a failed creation is reported.
        EXPECT_EQ(call.kind, 1u);
      }
    EXPECT_EQ(engine.usesHeld(), 1) << "only the factory's binding is held";
  }
  // One end for each of the three cases: a failed creation closes its activity too. The count
  // belongs to the kernel's session, so engine.clear() does not reset it.
  EXPECT_EQ(kernel.contexts.session.activityEnds, 3);
}

// Follows a text from the context of the failed creation through the status conversion to the
// thread's error information, where the client reads it.
TEST_F(ClassFactoryTest, TheFailedCreationsTextBecomesTheErrorInformation) {
  kernel.contexts.create = [](CallCtx* ctx, RuxClassObject*, CompRef** out) {
    *out = nullptr;
    // The context carries the text as an integer address. The factory copies the text and sets the
    // field back to 0, so the context does not keep it.
    ctx->exceptionText = reinterpret_cast<uint64_t>(u"the configuration cannot be read");
    return static_cast<Status>(SHTC_E_COMPONENT_EXISTS);
  };
  void* out = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, com::IID_IDispatch, &out),
            static_cast<com::HRESULT>(0x80bfc523));
  std::vector<testing::ComEngineCall> calls = engine.calls();
  // The conversion is the last call of a failed creation, after whatever there was to release.
  ASSERT_EQ(calls.back().op, "comStatusToHresult");
  EXPECT_TRUE(calls.back().hasText);
  EXPECT_EQ(calls.back().text, u"the configuration cannot be read");
  EXPECT_EQ(errorDescription(), u"the configuration cannot be read");
}

TEST_F(ClassFactoryTest, TheEnginesCheckDecidesWhetherACreationIsTried) {
  engine.createCheck = com::E_ACCESSDENIED;
  void* out = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, com::IID_IDispatch, &out), com::E_ACCESSDENIED);
  // A refused check leaves just its own record: no component is created, bound or queried.
  EXPECT_EQ(engine.ops(), std::vector<std::string>{"comCreateCheck"});
  EXPECT_EQ(kernel.contexts.creates, 0);
  // The activity starts before the check, so it has to be ended even when the check refuses.
  EXPECT_EQ(kernel.contexts.session.activityEnds, 1);
}

// Two different sessions decide. The calling context's session controls the activity notice, the
// engine's default session the check; both are made quiet here.
TEST_F(ClassFactoryTest, QuietSessionsSkipTheActivityNoticeAndTheCheck) {
  kernel.contexts.session.state.quietCreate = 1;  // the calling context's session
  defaultSession.state.quietCreate = 1;            // the engine's default session
  // Would refuse the creation if it were asked, so the S_OK below proves the check was skipped.
  engine.createCheck = com::E_ACCESSDENIED;        // never asked
  void* out = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, com::IID_IDispatch, &out), com::S_OK);
  EXPECT_EQ(engine.count("comCreateCheck"), 0u);
  EXPECT_TRUE(kernel.contexts.session.activities.empty());
  EXPECT_EQ(kernel.contexts.session.activityEnds, 0);
  // Gives back the interface's use, as TearDown expects none to be left.
  static_cast<com::IUnknown*>(out)->Release();
}

// Level 1 posts failures only; level 2 adds the entry and the successful outcome. Level 0 posts
// nothing, even with a sink set.
TEST_F(ClassFactoryTest, TraceLevelsPostTheEntryAndTheOutcome) {
  struct Case {
    uint32_t level;
    bool fails;
    std::vector<uint32_t> posted;
  };
  // With level 2 and a failure, the entry 31D is followed by 31F and not by 31E: exactly one
  // outcome is posted for each entry.
  const Case cases[] = {
      {0, false, {}},
      {0, true, {}},
      {1, false, {}},
      {1, true, {HQ_MSG_COM_31F}},
      {2, false, {HQ_MSG_COM_31D, HQ_MSG_COM_31E}},
      {2, true, {HQ_MSG_COM_31D, HQ_MSG_COM_31F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "level " << c.level << (c.fails ? " failing" : ""));
    RecordingSink traces;
    engine.setComTrace(&traces, c.level);
    void* out = nullptr;
    // The unknown ID is the simplest failure: no fault has to be set up in the engine or the
    // kernel.
    const com::IID& iid = c.fails ? kUnknownIid : com::IID_IDispatch;
    com::HRESULT expected = c.fails ? com::E_NOINTERFACE : com::S_OK;
    EXPECT_EQ(factory->CreateInstance(nullptr, iid, &out), expected);
    if (out) static_cast<com::IUnknown*>(out)->Release();
    EXPECT_EQ(traces.ids(), c.posted);
    for (const testing::Post& post : traces.posts) {
      // A failed creation is posted as information as well; the message number, not the severity,
      // tells the outcomes apart.
      EXPECT_EQ(post.severity, static_cast<uint32_t>(HQ_SEV_INFO));
      EXPECT_NE(post.text.find(kShtcCreateInstanceLabel), std::u16string::npos) << "label";
      if (post.msgId == HQ_MSG_COM_31F) {
        // 0x80004002 is E_NOINTERFACE, the result of the failing cases, posted as unsigned
        // hexadecimal.
        EXPECT_NE(post.text.find(u"0x80004002"), std::u16string::npos) << "result";
      }
    }
  }
  // The last sink ended with its turn of the loop, so the engine must not keep pointing at it
  // while TearDown releases the factory.
  engine.setComTrace(nullptr, 0);
}

// The guard can fail in two ways that differ in tracing: attached without a context, or not
// attached at all. CreateInstance and LockServer answer E_FAIL in both.
TEST_F(ClassFactoryTest, AGuardThatCannotEnterTheRuntimeFails) {
  RecordingSink traces;
  engine.setComTrace(&traces, 2);
  void* out = nullptr;

  // Attached but no context: the outcome is still traced by the attached thread.
  kernel.contexts.bindStatus = HQ_E_NOMEM;
  EXPECT_EQ(factory->CreateInstance(nullptr, com::IID_IDispatch, &out), com::E_FAIL);
  // Although the level is 2, the entry 31D is missing, because it is posted only once a context is
  // bound.
  EXPECT_EQ(traces.ids(), std::vector<uint32_t>{HQ_MSG_COM_31F});
  EXPECT_EQ(factory->LockServer(1), com::E_FAIL);

  // Not attached: nothing is posted.
  traces.posts.clear();
  // Binding would work again, so the failures below come from the attach alone.
  kernel.contexts.bindStatus = HQ_OK;
  kernel.attachFails = true;
  EXPECT_EQ(factory->CreateInstance(nullptr, com::IID_IDispatch, &out), com::E_FAIL);
  EXPECT_TRUE(traces.posts.empty());
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(factory->LockServer(1), com::E_FAIL);
  // Covers both halves of the test: neither kind of failure got as far as the engine's check.
  EXPECT_TRUE(engine.ops().empty());
  EXPECT_EQ(kernel.contexts.creates, 0);
  EXPECT_TRUE(kernel.contexts.serverLocks.empty());
  kernel.attachFails = false;
  engine.setComTrace(nullptr, 0);
}

TEST_F(ClassFactoryTest, LockServerCountsInTheRuntime) {
  EXPECT_EQ(factory->LockServer(1), com::S_OK);
  EXPECT_EQ(factory->LockServer(0), com::S_OK);
  // The client's flag becomes a step of the lock count: 1 gives 1 and 0 gives -1.
  EXPECT_EQ(kernel.contexts.serverLocks, (std::vector<int32_t>{1, -1}));
  // Each call attaches for itself and detaches again, so no attachment is left over between a lock
  // and its unlock.
  EXPECT_EQ(kernel.attaches, 2);
  EXPECT_EQ(kernel.detaches, 2);
}

// A connection point the engine hands out: only its count matters here.
class CountedPoint final : public com::IConnectionPoint {
 public:
  com::HRESULT QueryInterface(com::REFIID, void**) override { return com::E_NOINTERFACE; }
  com::ULONG AddRef() override { return ++count; }
  com::ULONG Release() override { return --count; }
  com::HRESULT GetConnectionInterface(com::IID*) override { return com::E_NOTIMPL; }
  com::HRESULT GetConnectionPointContainer(com::IConnectionPointContainer**) override {
    return com::E_NOTIMPL;
  }
  com::HRESULT Advise(com::IUnknown*, com::DWORD*) override { return com::E_NOTIMPL; }
  com::HRESULT Unadvise(com::DWORD) override { return com::E_NOTIMPL; }
  com::HRESULT EnumConnections(com::IEnumConnections**) override { return com::E_NOTIMPL; }
  // Starts with the test's own reference, so a point handed out once counts 2.
  com::ULONG count = 1;
};

// Goes through the answers of a lookup in turn: not found, found, failed, and no place for the
// result.
TEST_F(ClassFactoryTest, TheContainerFindsTheEnginesConnectionPoints) {
  auto* container = objectOf<com::IConnectionPointContainer>(com::IID_IConnectionPointContainer);
  ASSERT_NE(container, nullptr);
  com::IEnumConnectionPoints* points = nullptr;
  EXPECT_EQ(container->EnumConnectionPoints(&points), com::E_NOTIMPL);
  // Refusing the enumerator takes no call to the engine.
  EXPECT_TRUE(engine.ops().empty());

  const com::IID hatcherEvents = iidOfRow(14);
  // Non-null on purpose, to show that a lookup that finds nothing clears the caller's pointer.
  com::IConnectionPoint* point = reinterpret_cast<com::IConnectionPoint*>(1);
  // The engine reports success with nothing found, which becomes E_NOINTERFACE without a status
  // conversion.
  EXPECT_EQ(container->FindConnectionPoint(hatcherEvents, &point), com::E_NOINTERFACE);
  EXPECT_EQ(point, nullptr);
  ASSERT_EQ(engine.count("comFindConnectionPoint"), 1u);
  EXPECT_TRUE(engine.calls()[0].iid == hatcherEvents);

  CountedPoint counted;
  engine.connectionPoint = &counted;
  EXPECT_EQ(container->FindConnectionPoint(hatcherEvents, &point), com::S_OK);
  EXPECT_EQ(point, &counted);
  // The second reference belongs to the client and is released below; the container adds none of
  // its own.
  EXPECT_EQ(counted.count, 2u);
  point->Release();
  engine.connectionPoint = nullptr;

  engine.findStatus = HQ_E_NOMEM;
  // Only a failed status goes through the conversion, unlike the lookup that merely found nothing.
  EXPECT_EQ(container->FindConnectionPoint(hatcherEvents, &point),
            static_cast<com::HRESULT>(HQ_E_NOMEM));
  EXPECT_EQ(engine.calls().back().op, "comStatusToHresult");
  EXPECT_EQ(engine.calls().back().status, HQ_E_NOMEM);
  // The three lookups so far. The call with a null result pointer comes after this count and is
  // turned away before the engine.
  EXPECT_EQ(engine.count("comFindConnectionPoint"), 3u);
  EXPECT_EQ(container->FindConnectionPoint(hatcherEvents, nullptr), com::E_POINTER);
  EXPECT_EQ(container->Release(), 0u);
}

TEST_F(ClassFactoryTest, ErrorInformationIsOfferedForTheDualInterfacesOnly) {
  auto* support = objectOf<com::ISupportErrorInfo>(com::IID_ISupportErrorInfo);
  ASSERT_NE(support, nullptr);
  for (size_t row = 0; row < kDualRows; ++row)
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(iidOfRow(row)), com::S_OK) << row;
  // Rows 14 and 15 are the outgoing interfaces, which the component calls and does not implement.
  // IDispatch is refused although dual interfaces derive from it, since the class does not list it
  // by its own ID.
  const com::IID others[] = {com::IID_IClassFactory, com::IID_IUnknown, com::IID_IDispatch,
                             iidOfRow(14), iidOfRow(15), com::guidOf(kShtcHatcherEventsSinkIid)};
  for (const com::IID& iid : others)
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(iid), com::S_FALSE);
  EXPECT_EQ(support->Release(), 0u);
}

TEST(ShtcComTables, TheClassPublishesItsMapFactoryAndConnectionPoints) {
  const ComClassTables& tables = shtcComTables();
  ServerHatcherClass classObject(nullptr);
  // A fresh class object has no tables; they appear only through shtcComPublish.
  EXPECT_EQ(classObject.comTables(), nullptr);
  shtcComPublish(classObject);
  // Compares addresses: the class object refers to the one shared set of tables.
  EXPECT_EQ(classObject.comTables(), &tables);

  for (size_t row = 0; row < kDualRows; ++row) {
    ASSERT_NE(tables.interfaces[row].iid, nullptr);
    EXPECT_TRUE(*tables.interfaces[row].iid == iidOfRow(row)) << row;
    // Comparing the make functions as well catches a row that pairs the right ID with another
    // interface's wrapper.
    EXPECT_EQ(tables.interfaces[row].make, kShtcComDualRows[row].make) << row;
  }
  EXPECT_TRUE(*tables.interfaces[14].iid == com::IID_ISupportErrorInfo);
  EXPECT_TRUE(*tables.interfaces[15].iid == com::IID_IConnectionPointContainer);
  // The 14 dual rows and the two after them fill 0 to 15, so the null row that stops a walk is at
  // 16.
  EXPECT_EQ(tables.interfaces[16].iid, nullptr);
  EXPECT_TRUE(*tables.classFactory->iid == com::IID_IClassFactory);

  struct Point {
    RuxUuid eventSource, outgoing, sink;
    uint64_t entries;
  };
  // The sink IDs are written out again instead of using the header's constants, so a change there
  // is noticed. The entry counts are IUnknown's three plus the events: 3 + 3 = 6 and 3 + 1 = 4.
  const Point expected[] = {
      {kShtcHatcherEventsPoint, kServerHatcherClass.interfaces[14].iid,
       ruxUuidFromText("86A87852-EC21-428E-AA9F-962FD9FEB19D"), 6},
      {kShtcLogEventsPoint, kServerHatcherClass.interfaces[15].iid,
       ruxUuidFromText("3B195837-302F-4CCA-AEF5-68C35F587724"), 4},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    const ComConnPointRow& row = tables.connectionPoints[i];
    EXPECT_EQ(*row.eventSource, expected[i].eventSource) << i;
    EXPECT_EQ(*row.outgoingIid, expected[i].outgoing) << i;
    EXPECT_EQ(row.sinkIid, expected[i].sink) << i;
    EXPECT_EQ(row.sinkEntries, expected[i].entries) << i;
    ASSERT_NE(row.handlers, nullptr);
    EXPECT_NE(row.handlers->deliver, nullptr);
  }
  // The empty third row ends the table for whoever walks it.
  EXPECT_EQ(tables.connectionPoints[2].outgoingIid, nullptr);
}

// The module as a host loads it: its class object carries the tables and the process knows the
// class's type library, so COM clients need nothing but the loaded module.
TEST(ShtcComModule, TheLoadedModulePublishesItsTablesAndRegistersItsTypeLibrary) {
  // A real host kernel in place of the recording one, so loading the module has to do the
  // publishing itself.
  KernelHandle kernel = createHostKernel(KernelConfig{});
  ASSERT_TRUE(kernel);
  auto* module = static_cast<HatcherClassModule*>(
      kernel->hqExtLoad(u"hqhatcher", 9, kernel->statusSink()));
  // Checked before use, because the lines below go through the module to its class object.
  ASSERT_NE(module, nullptr);
  const ComClassTables* tables = module->classObject(0)->comTables();
  ASSERT_NE(tables, nullptr);
  size_t rows = 0;
  while (tables->interfaces[rows].iid) ++rows;
  // Counted up to the null row: 14 dual interfaces, ISupportErrorInfo and
  // IConnectionPointContainer make 16.
  EXPECT_EQ(rows, kDualRows + 2);
  EXPECT_TRUE(*tables->classFactory->iid == com::IID_IClassFactory);

  const com::GUID libid = com::guidFromText("B82CABC0-E34A-4E83-909F-D85E56C536EA");
  const com::ComTypeLibDesc* library = com::comRegisteredTypeLib(libid, 1, 4);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->name, "ServerHatcher");
  // One type for each dual interface; the class factory and the outgoing interfaces are not among
  // them.
  EXPECT_EQ(library->types.size(), kDualRows);
  // Comes last, after everything reached through the loaded module has been read.
  module->release();
}

}  // namespace
}  // namespace hq
