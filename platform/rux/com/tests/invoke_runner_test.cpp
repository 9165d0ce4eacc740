// The "COM MTA" runner on a recording class object: the COM-form cells a stub makes become the
// Rux cells the class's invoke stub receives, its outputs reach the caller as COM values, and
// its failures become the HRESULT and error text the engine is handed.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "hq/com/com_safearray.h"
#include "hq/com/com_strings.h"
#include "hq/com/com_variant.h"
#include "platform/rux/com/invoke_runner.h"
#include "platform/rux/rux_runtime.h"
#include "runtime/testsupport/counted_interface.h"

namespace hq::rux {
namespace {

using testing::CountedInterface;

// Both constants spell one UUID, so a test can pass the text and expect the binary value, or the
// reverse. The letters are upper case because the output test compares the text the runner makes
// with kUuidText exactly.
constexpr RuxUuid kArgumentUuid = ruxUuidFromText("5E312454-174C-4A70-A677-12203D410E45");
constexpr char16_t kUuidText[] = u"5E312454-174C-4A70-A677-12203D410E45";

// A method of these parameters: nothing else of a description matters to the runner.
constexpr RuxMethodDesc methodOf(std::initializer_list<RuxParamDesc> params) {
  // Fills params from the front and leaves the later entries at their defaults. Nothing compares i
  // with the size of params, but the results here are constexpr variables, so a list that is too
  // long fails to compile.
  RuxMethodDesc method;
  size_t i = 0;
  for (const RuxParamDesc& param : params) method.params[i++] = param;
  return method;
}

// The engine's part of a call: the status and error text handed over for the HRESULT.
class StatusEngine final : public RuxEngine {
 public:
  // Fixed answers that complete the interface. The part with behaviour the tests examine is
  // comStatusToHresult, which records what the runner reports and picks the HRESULT.
  RuxSession* defaultSession() override { return nullptr; }
  ExecContext* execContext() override { return nullptr; }
  StatusSink* comTraceSink() override { return nullptr; }
  uint32_t comTraceLevel() override { return 0; }
  void comDestroyWrapper(CallCtx*, ComInner*) override {}
  void comReleaseBinding(CallCtx*, ComBinding*) override {}
  ComBinding* comBindComponent(CallCtx*, CompRef*) override { return nullptr; }
  Status comQueryInterface(CallCtx*, ComBinding*, const com::IID&, void**, uint32_t*) override {
    return HQ_E_NOT_SUPPORTED;
  }
  Status comFindConnectionPoint(CallCtx*, ComBinding*, const com::IID&, com::IConnectionPoint**,
                                uint32_t*) override {
    return HQ_E_NOT_SUPPORTED;
  }
  void comReleaseComponent(CallCtx*, CompRef*, uint32_t) override {}
  void comDiscardComponent(CallCtx*, CompRef*) override {}
  com::HRESULT comCreateCheck(CallCtx*, uint64_t, uint64_t) override { return com::S_OK; }
  Status comTextToBstr(CallCtx*, uint32_t, const ArgCell::Value*, com::BSTR*, uint64_t,
                       uint64_t) override {
    return HQ_E_NOT_SUPPORTED;
  }
  Status comUuidToBstr(CallCtx*, const RuxUuid*, com::BSTR*) override { return HQ_E_NOT_SUPPORTED; }
  Status comArrayToSafeArray(CallCtx*, uint32_t, const ComArrayType*, const ArgCell::Value*,
                             com::SAFEARRAY**, uint64_t, uint64_t) override {
    return HQ_E_NOT_SUPPORTED;
  }
  com::HRESULT comStatusToHresult(CallCtx* ctx, uint64_t, uint64_t, uint32_t, Status status,
                                  uint64_t, const std::u16string_view* errorText) override {
    EXPECT_NE(ctx, nullptr);
    std::lock_guard lock(mutex);  // calls may come from several threads
    // Each report replaces the one before, so a test sees the status and text of the latest call.
    this->status = status;
    // The text is copied because the view belongs to the caller. A null pointer becomes nullopt,
    // which keeps "no text given" apart from an empty text.
    text = errorText ? std::optional<std::u16string>(*errorText) : std::nullopt;
    if (status == HQ_OK) return com::S_OK;
    // A status with the top bit set is already a failure HRESULT and passes through, as 0x80047061
    // does. A nonzero status without that bit would read as success to a COM caller, so it becomes
    // E_FAIL.
    return status & 0x80000000u ? static_cast<com::HRESULT>(status) : com::E_FAIL;
  }
  com::HRESULT comGetClassObject(const com::CLSID&, const com::IID&, void**) override {
    return com::REGDB_E_CLASSNOTREG;
  }
  void setComTrace(StatusSink*, uint32_t) override {}

  std::mutex mutex;
  // Empty until the runner first reports. The tests read both fields without the lock, after the
  // call has returned.
  std::optional<Status> status;
  std::optional<std::u16string> text;
};

// A class whose invoke stub records the Rux cells it gets and answers what the test says.
class RecordingClass final : public RuxClassObject {
 public:
  Status init(CompRef*, CallCtx*, void*) override { return HQ_OK; }
  Status classNew(CallCtx*, CompRef**) override { return HQ_E_NOT_SUPPORTED; }
  Status finalRelease(CallCtx*, CompRef*) override { return HQ_OK; }
  Status queryInterface(CompRef*, CallCtx*, const RuxUuid*, RuxInterface**) override {
    return HQ_E_NOT_SUPPORTED;
  }
  void invoke(size_t slot, CallRecord* record, CallCtx* ctx) override {
    // The count runs on for the life of the fixture, so a test with several runs either resets it
    // or expects the total.
    ++calls;
    this->slot = slot;
    row = record->interfaceIndex;
    index = record->methodIndex;
    sinkIndex = record->sinkIndex;
    // Kept for a comparison with null. The cells belong to the call, so their values must be
    // examined inside answer, while invoke is still running.
    cellsGiven = record->cells;
    kinds.clear();
    for (uint16_t i = 0; i < record->argCount; ++i) kinds.push_back(record->cells[i].kind);
    // The status goes back through the record, since invoke returns nothing. Without an answer the
    // call succeeds and leaves its outputs unwritten.
    record->result = answer ? answer(record->cells, ctx) : HQ_OK;
  }

  std::function<Status(ArgCell* cells, CallCtx* ctx)> answer;
  int calls = 0;
  size_t slot = 0;
  int16_t row = 0, index = 0, sinkIndex = 0;
  const ArgCell* cellsGiven = nullptr;
  std::vector<uint32_t> kinds;
};

// A null string gets a visible text of its own, so a comparison with u"" fails when the runner
// passed null instead of an empty string. The length comes from units(), not from a terminator.
std::u16string textOf(const RuxString* s) {
  return s ? std::u16string(s->text(), s->units()) : u"(null)";
}

// Allocates through the context, as a real stub would, and then fills the text in place. The
// string belongs to whoever receives it; the stubs here pass it on by storing it in an output or
// an array element.
RuxString* newString(CallCtx* ctx, std::u16string_view text) {
  RuxString* out = nullptr;
  EXPECT_EQ(ctx->ctxOps->newString(ctx, 1, static_cast<uint32_t>(text.size()), &out), HQ_OK);
  std::copy(text.begin(), text.end(), out->text());
  return out;
}

// Reads a one-dimensional array of BSTRs by position, whatever its lower bound. SysStringLen gives
// 0 for a null BSTR, so a null element reads as an empty text. The access lock must be released
// again, because a locked array cannot be destroyed.
std::vector<std::u16string> bstrElements(com::SAFEARRAY* array) {
  std::vector<std::u16string> out;
  void* data = nullptr;
  com::SafeArrayAccessData(array, &data);
  for (com::ULONG i = 0; i < array->rgsabound[0].cElements; ++i) {
    com::BSTR text = static_cast<com::BSTR*>(data)[i];
    out.emplace_back(text ? text : u"", com::SysStringLen(text));
  }
  com::SafeArrayUnaccessData(array);
  return out;
}

// The caller owns the array and must destroy it. SafeArrayPutElement stores a copy of the BSTR, so
// each element's ComString can end with its loop pass.
com::SAFEARRAY* bstrArray(std::initializer_list<const char16_t*> texts) {
  com::SAFEARRAY* array =
      com::SafeArrayCreateVector(com::VT_BSTR, 0, static_cast<com::ULONG>(texts.size()));
  com::LONG i = 0;
  for (const char16_t* text : texts) {
    com::ComString element(text);
    com::SafeArrayPutElement(array, &i, element.get());
    ++i;
  }
  return array;
}

class InvokeRunnerTest : public ::testing::Test {
 protected:
  // The runner reaches the recording class through the reference, so this link must exist before
  // the first run.
  InvokeRunnerTest() { ref.classObject = &cls; }

  // Runs the method described by `method` with `cells` in their COM form.
  com::HRESULT run(const RuxMethodDesc& method, std::vector<ArgCell> cells, size_t slot = 4,
                   int16_t row = 2, int16_t index = 7) {
    // Builds the record and request a stub would hand over. They live on this stack frame, so
    // whatever a test needs later must be copied out before the return. The row 2 and index 7
    // differ, so swapping them would show in the recorded values.
    CallRecord record;
    record.compRef = &ref;
    record.interfaceIndex = row;
    record.methodIndex = index;
    record.sinkIndex = 4;
    record.argCount = static_cast<uint16_t>(cells.size());
    // data() of an empty vector need not be null, while a call without arguments is meant to carry
    // a null cell pointer.
    record.cells = cells.empty() ? nullptr : cells.data();
    RuxMethodDescriptor descriptor{static_cast<uint16_t>(row), static_cast<uint16_t>(index),
                                   static_cast<int16_t>(slot)};
    ComCallRequest request;
    request.compRef = &ref;
    request.record = &record;
    request.descriptor = &descriptor;
    request.method = &method;
    request.slot = slot;
    // A start value no test expects, so a runCall that left the result unwritten would be noticed.
    uint32_t result = 0x12345678;
    runner.runCall(&request, &result);
    // Saved because the record ends with this function. It lets a test compare the status in the
    // record with the HRESULT.
    recordResult = record.result;
    return static_cast<com::HRESULT>(result);
  }

  // Stores the pointer as given, and its meaning depends on the kind. Strings, arrays and
  // interfaces are passed as the COM pointer itself, 64-bit integers and UUID texts by address,
  // and outputs as the address of the caller's variable. For a flag or a 32-bit number the test
  // passes null and then writes the value into its own member.
  static ArgCell cell(uint32_t kind, void* value) {
    ArgCell c;
    c.kind = kind;
    c.direction = ruxArgIsOutput(kind) ? RUX_DIR_OUT : RUX_DIR_IN;
    c.value.out = value;
    return c;
  }

  // Declared before the runner, which is constructed with it.
  StatusEngine engine;
  ComInvokeRunner runner{engine, runtime().sessionFactory};
  RecordingClass cls;
  CompRef ref;
  uint32_t recordResult = 0;
};

constexpr RuxMethodDesc kNoArguments = methodOf({});

// One parameter for each input conversion, with a second string at the end that the test passes as
// null. An array parameter also names its element type.
constexpr RuxMethodDesc kInputs = methodOf(
    {RuxParamDesc{" flag=", RUX_ARG_BOOL}, RuxParamDesc{" number=", RUX_ARG_I32},
     RuxParamDesc{" text=", RUX_ARG_STRING}, RuxParamDesc{" id=", RUX_ARG_UUID},
     RuxParamDesc{" big=", RUX_ARG_I64}, RuxParamDesc{" names=", RUX_ARG_ARRAY, RUX_ARRAY_STRING},
     RuxParamDesc{" none=", RUX_ARG_STRING}});

TEST_F(InvokeRunnerTest, InputsReachTheStubInTheirRuxForm) {
  com::ComString text(u"Pool A");
  com::ComString id(kUuidText);
  // A UUID cell carries the address of a BSTR variable, so the pointer needs a variable of its
  // own.
  com::BSTR idCopy = id.get();
  // Too large for 32 bits: cut to its low half it would arrive as -705032704, so a lost upper half
  // cannot go unnoticed.
  int64_t big = -5000000000;
  // The empty middle element shows that an empty text arrives as an empty string and not as null,
  // which textOf would print as "(null)".
  com::SAFEARRAY* names = bstrArray({u"one", u"", u"three"});
  ArgCell flag = cell(RUX_ARG_BOOL, nullptr);
  flag.value.flag = 1;
  ArgCell number = cell(RUX_ARG_I32, nullptr);
  number.value.i32 = -7;
  // The conversions are checked here, during the call, because the converted values are the
  // runner's and need not outlive it.
  cls.answer = [&](ArgCell* cells, CallCtx*) {
    EXPECT_EQ(cells[0].value.flag, 1);
    EXPECT_EQ(cells[1].value.i32, -7);
    EXPECT_EQ(textOf(cells[2].value.string), u"Pool A");
    // The stub's string has its own buffer and does not point into the caller's BSTR.
    EXPECT_NE(static_cast<void*>(cells[2].value.string->text()), static_cast<void*>(text.get()));
    EXPECT_EQ(cells[3].value.uuid, kArgumentUuid);
    EXPECT_EQ(cells[4].value.i64, -5000000000);
    RuxArray* array = cells[5].value.array;
    EXPECT_EQ(array->type, RUX_ARRAY_STRING);
    EXPECT_EQ(array->count, 3u);
    EXPECT_EQ(textOf(array->strings()[0]), u"one");
    EXPECT_EQ(textOf(array->strings()[1]), u"");
    EXPECT_EQ(textOf(array->strings()[2]), u"three");
    EXPECT_EQ(cells[6].value.string, nullptr);
    return HQ_OK;
  };
  EXPECT_EQ(run(kInputs, {flag, number, cell(RUX_ARG_STRING, text.get()),
                          cell(RUX_ARG_UUID, &idCopy), cell(RUX_ARG_I64, &big),
                          cell(RUX_ARG_ARRAY, names), cell(RUX_ARG_STRING, nullptr)}),
            com::S_OK);
  EXPECT_EQ(cls.calls, 1);
  EXPECT_EQ(cls.slot, 4u);
  EXPECT_EQ(cls.row, 2);
  EXPECT_EQ(cls.index, 7);
  EXPECT_EQ(cls.sinkIndex, 4);
  // One kind per cell in parameter order; 10 stands twice because both text and none are strings.
  EXPECT_EQ(cls.kinds, (std::vector<uint32_t>{2, 6, 10, 13, 33, 11, 10}));
  EXPECT_EQ(engine.status, HQ_OK);
  // Inputs stay the caller's: the runner converts from the array and leaves it to be destroyed
  // here.
  com::SafeArrayDestroy(names);
}

TEST_F(InvokeRunnerTest, AMethodWithoutArgumentsGetsNoCells) {
  EXPECT_EQ(run(kNoArguments, {}), com::S_OK);
  EXPECT_EQ(cls.calls, 1);
  EXPECT_EQ(cls.cellsGiven, nullptr);
  EXPECT_TRUE(cls.kinds.empty());
}

// The string output is there to show what happens to an output when the input before it is
// refused.
constexpr RuxMethodDesc kUuidInput =
    methodOf({RuxParamDesc{" id=", RUX_ARG_UUID}, RuxParamDesc{" out=", RUX_ARG_STRING_OUT}});

TEST_F(InvokeRunnerTest, AUuidTextNotInThe36CharacterFormIsRefusedBeforeTheCall) {
  // The first text differs from kUuidText in letter case alone and is accepted. The others fail
  // for one character too few, one too many, braces, a wrong separator, a digit that is not
  // hexadecimal, an empty text and a null BSTR.
  struct Case {
    const char16_t* text;
    bool accepted;
  } cases[] = {
      {u"5e312454-174c-4a70-a677-12203d410e45", true},
      {u"5E312454-174C-4A70-A677-12203D410E4", false},
      {u"5E312454-174C-4A70-A677-12203D410E455", false},
      {u"{5E312454-174C-4A70-A677-12203D410E4}", false},
      {u"5E312454x174C-4A70-A677-12203D410E45", false},
      {u"5E312454-174C-4A70-A677-12203D410E4G", false},
      {u"", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    // Narrowing each unit is enough because the texts are ASCII. Null is handled apart, since
    // length() needs a real string.
    SCOPED_TRACE(c.text ? std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text))
                        : std::string("null"));
    // The cases share one recording class, so the count starts again for each.
    cls.calls = 0;
    com::ComString text(c.text ? c.text : u"");
    com::BSTR passed = c.text ? text.get() : nullptr;
    // No valid pointer: the runner has to overwrite it without reading or freeing it.
    com::BSTR out = reinterpret_cast<com::BSTR>(0x1);  // what the caller's variable held
    cls.answer = [&](ArgCell* cells, CallCtx*) {
      EXPECT_EQ(cells[0].value.uuid, kArgumentUuid);
      return HQ_OK;
    };
    com::HRESULT hr =
        run(kUuidInput, {cell(RUX_ARG_UUID, &passed), cell(RUX_ARG_STRING_OUT, &out)});
    if (c.accepted) {
      EXPECT_EQ(hr, com::S_OK);
      EXPECT_EQ(cls.calls, 1);
    } else {
      EXPECT_EQ(hr, static_cast<com::HRESULT>(HQ_E_COM_UUID_TEXT));
      EXPECT_EQ(cls.calls, 0);
      // A null BSTR is reported like an empty text, so both messages have two spaces in a row
      // where the text would stand.
      std::u16string shown = c.text ? c.text : u"";
      EXPECT_EQ(engine.text, u"The text " + shown + u" is not a UUID in the 36-character form.");
    }
    // Holds for both outcomes. A refused call clears the output although the stub never ran, and
    // an accepted call gives null because this stub writes nothing.
    EXPECT_EQ(out, nullptr);
  }
}

// The last output is one that fillOutputs leaves alone, which shows what an unwritten output
// becomes.
constexpr RuxMethodDesc kOutputs =
    methodOf({RuxParamDesc{" active=", RUX_ARG_BOOL_OUT}, RuxParamDesc{" port=", RUX_ARG_I32_OUT},
              RuxParamDesc{" time=", RUX_ARG_DOUBLE_OUT},
              RuxParamDesc{" name=", RUX_ARG_STRING_OUT}, RuxParamDesc{" id=", RUX_ARG_UUID_OUT},
              RuxParamDesc{" names=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_STRING},
              RuxParamDesc{" none=", RUX_ARG_STRING_OUT}});

// The caller's variables. The scalars start at 7 and none at an invalid pointer, so a value the
// runner failed to write would differ from the expected one.
struct Outputs {
  com::VARIANT_BOOL active = 7;
  com::LONG port = 7;
  double time = 7;
  com::BSTR name = nullptr;
  com::BSTR id = nullptr;
  com::SAFEARRAY* names = nullptr;
  com::BSTR none = reinterpret_cast<com::BSTR>(0x1);

  // The cells hold the addresses of the members, so this object must stay in place until the call
  // has returned.
  std::vector<ArgCell> cells() {
    auto c = [](uint32_t kind, void* to) {
      ArgCell out;
      out.kind = kind;
      out.direction = RUX_DIR_OUT;
      out.value.out = to;
      return out;
    };
    return {c(RUX_ARG_BOOL_OUT, &active), c(RUX_ARG_I32_OUT, &port),
            c(RUX_ARG_DOUBLE_OUT, &time), c(RUX_ARG_STRING_OUT, &name),
            c(RUX_ARG_UUID_OUT, &id),     c(RUX_ARG_ARRAY_OUT, &names),
            c(RUX_ARG_STRING_OUT, &none)};
  }
  // Frees what the runner handed over; the three calls accept null, so a failed run needs no
  // special case. The member none is left out because it may still hold the invalid start value
  // after a refused call.
  ~Outputs() {
    com::SysFreeString(name);
    com::SysFreeString(id);
    com::SafeArrayDestroy(names);
  }
};

// Writes the outputs in their Rux form: one byte for the flag, plain numbers, a RuxUuid by value,
// and pointers to newly made strings and arrays. Ownership of those goes with the output to the
// runner.
Status fillOutputs(ArgCell* cells, CallCtx* ctx) {
  *static_cast<uint8_t*>(cells[0].value.out) = 1;
  *static_cast<int32_t*>(cells[1].value.out) = 8591;
  *static_cast<double*>(cells[2].value.out) = 12.5;
  *static_cast<RuxString**>(cells[3].value.out) = newString(ctx, u"SASApp - Pooled");
  *static_cast<RuxUuid*>(cells[4].value.out) = kArgumentUuid;
  RuxArray* names = nullptr;
  ctx->ctxOps->newArray(ctx, 1, RUX_ARRAY_STRING, 0, 2, &names);
  names->strings()[0] = newString(ctx, u"first");
  names->strings()[1] = newString(ctx, u"second");
  *static_cast<RuxArray**>(cells[5].value.out) = names;
  return HQ_OK;
}

TEST_F(InvokeRunnerTest, OutputsReachTheCallerAsComValues) {
  Outputs out;
  cls.answer = fillOutputs;
  EXPECT_EQ(run(kOutputs, out.cells()), com::S_OK);
  // The stub's byte 1 must become VARIANT_TRUE, which is -1 in 16 bits; a plain widening would
  // give 1.
  EXPECT_EQ(out.active, com::VARIANT_TRUE);
  EXPECT_EQ(out.port, 8591);
  EXPECT_EQ(out.time, 12.5);
  EXPECT_EQ(std::u16string(out.name), u"SASApp - Pooled");
  // The BSTR's stored length is checked by itself, because the text comparison below stops at the
  // first null character.
  EXPECT_EQ(com::SysStringLen(out.id), 36u);
  EXPECT_EQ(std::u16string(out.id), kUuidText);
  // Ends the test on null, since bstrElements dereferences the array.
  ASSERT_NE(out.names, nullptr);
  EXPECT_EQ(bstrElements(out.names), (std::vector<std::u16string>{u"first", u"second"}));
  EXPECT_EQ(out.none, nullptr);
}

TEST_F(InvokeRunnerTest, AFailedCallGivesItsStatusAndTextAndEmptyOutputs) {
  Outputs out;
  // The stub writes one output before it fails. The caller must still see VARIANT_FALSE, so
  // nothing written by a failed call gets through.
  cls.answer = [](ArgCell* cells, CallCtx* ctx) {
    *static_cast<uint8_t*>(cells[0].value.out) = 1;
    // The context carries the text as an address in an integer. A literal is used because it
    // remains valid after the stub returns.
    ctx->exceptionText = reinterpret_cast<uint64_t>(u"The server SASApp is not defined.");
    return static_cast<Status>(SHTC_E_COMPONENT_EXISTS);
  };
  EXPECT_EQ(run(kOutputs, out.cells()), static_cast<com::HRESULT>(SHTC_E_COMPONENT_EXISTS));
  EXPECT_EQ(recordResult, SHTC_E_COMPONENT_EXISTS);
  EXPECT_EQ(engine.status, SHTC_E_COMPONENT_EXISTS);
  EXPECT_EQ(engine.text, u"The server SASApp is not defined.");
  EXPECT_EQ(out.active, com::VARIANT_FALSE);
  // The port is 0 and not the 7 it started with: a failure clears the outputs instead of leaving
  // them as they were.
  EXPECT_EQ(out.port, 0);
  EXPECT_EQ(out.name, nullptr);
  EXPECT_EQ(out.names, nullptr);
  EXPECT_EQ(out.none, nullptr);
}

// The status has no top bit, so StatusEngine turns it into E_FAIL, while the engine itself still
// receives the original number. The nullopt shows that the runner passed a null text pointer and
// made up no message.
TEST_F(InvokeRunnerTest, AFailureWithoutTextLeavesTheTextToTheEngine) {
  cls.answer = [](ArgCell*, CallCtx*) { return static_cast<Status>(HQ_RC_NOT_AUTHORIZED); };
  EXPECT_EQ(run(kNoArguments, {}), com::E_FAIL);
  EXPECT_EQ(engine.status, HQ_RC_NOT_AUTHORIZED);
  EXPECT_EQ(engine.text, std::nullopt);
}

TEST_F(InvokeRunnerTest, ADeclaredExceptionsCodeIsTheHresult) {
  Outputs out;
  cls.answer = [](ArgCell*, CallCtx* ctx) {
    uint32_t code = 0x80047061u;
    // The code sits at offset 16 of the exception record. Copying the bytes avoids any assumption
    // about alignment.
    std::memcpy(ctx->exceptionRecord + 16, &code, sizeof code);
    ctx->exceptionText = reinterpret_cast<uint64_t>(u"No URI could be made.");
    // This status tells the runner to take the code from the exception record. The engine must
    // therefore see 0x80047061 and never 0xffffffff.
    return static_cast<Status>(0xffffffffu);
  };
  EXPECT_EQ(run(kOutputs, out.cells()), static_cast<com::HRESULT>(0x80047061u));
  EXPECT_EQ(engine.status, 0x80047061u);
  EXPECT_EQ(engine.text, u"No URI could be made.");
  EXPECT_EQ(out.name, nullptr);
}

TEST_F(InvokeRunnerTest, CellsNotAsDescribedAreRefusedWithoutACall) {
  Outputs out;
  std::vector<ArgCell> cells = out.cells();
  // An input kind where the method describes an output. The run helper takes the vector by value,
  // so the change here is still present for the second run.
  cells[1].kind = RUX_ARG_I32;
  EXPECT_EQ(run(kOutputs, cells), static_cast<com::HRESULT>(HQ_E_INVALID_ARG));
  // Leaves six cells for seven parameters.
  cells.pop_back();
  EXPECT_EQ(run(kOutputs, cells), static_cast<com::HRESULT>(HQ_E_INVALID_ARG));
  EXPECT_EQ(cls.calls, 0);
}

constexpr RuxMethodDesc kReferences = methodOf(
    {RuxParamDesc{" in=", RUX_ARG_INTERFACE}, RuxParamDesc{" out=", RUX_ARG_INTERFACE_OUT}});

TEST_F(InvokeRunnerTest, AReturnedReferenceIsAComObjectThatCanBeHandedBack) {
  // Starts with no uses, so the counts below are exactly the ones the stub and the runner add.
  CountedInterface itf(0);
  cls.answer = [&](ArgCell* cells, CallCtx* ctx) {
    EXPECT_EQ(cells[0].value.itf, nullptr);
    itf.addRef(ctx, nullptr);  // the method's use goes with the output
    *static_cast<RuxInterface**>(cells[1].value.out) = &itf;
    return HQ_OK;
  };
  com::IUnknown* object = nullptr;
  EXPECT_EQ(run(kReferences, {cell(RUX_ARG_INTERFACE, nullptr),
                              cell(RUX_ARG_INTERFACE_OUT, &object)}),
            com::S_OK);
  ASSERT_NE(object, nullptr);
  // The COM object took over the use the stub added and added none of its own.
  EXPECT_EQ(itf.uses, 1u);
  void* same = nullptr;
  EXPECT_EQ(object->QueryInterface(com::IID_IUnknown, &same), com::S_OK);
  // COM identity: asking for IUnknown gives the same pointer each time. It also adds a COM
  // reference, which the Release below returns, leaving one.
  EXPECT_EQ(same, object);
  EXPECT_EQ(object->Release(), 1u);
  // A refused interface must also set the output to null, so it starts at an invalid pointer.
  void* none = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(object->QueryInterface(com::IID_IDispatch, &none), com::E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);

  cls.answer = [&](ArgCell* cells, CallCtx*) {
    // The runner recognises its own COM object and passes the interface inside it, not a second
    // layer around it.
    EXPECT_EQ(cells[0].value.itf, &itf);
    EXPECT_EQ(itf.uses, 2u);  // the cell's use for the call
    return HQ_OK;
  };
  com::IUnknown* second = nullptr;
  EXPECT_EQ(run(kReferences, {cell(RUX_ARG_INTERFACE, object),
                              cell(RUX_ARG_INTERFACE_OUT, &second)}),
            com::S_OK);
  EXPECT_EQ(second, nullptr);
  // The use held for the call has been given back, and the COM object's own use remains.
  EXPECT_EQ(itf.uses, 1u);
  // The last COM reference ends the object, and with it goes its use of the interface.
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(itf.uses, 0u);
}

// Another COM object: the runtime cannot call through it.
class ForeignObject final : public com::IUnknown {
 public:
  // Refuses every interface id, so the runner has no way to find a Rux interface behind it. The
  // counts below are constants because the object lives on the stack and must not be deleted by a
  // Release.
  com::HRESULT QueryInterface(com::REFIID, void** out) override {
    *out = nullptr;
    return com::E_NOINTERFACE;
  }
  com::ULONG AddRef() override { return 2; }
  com::ULONG Release() override { return 1; }
};

TEST_F(InvokeRunnerTest, AnInterfaceArgumentOfAnotherKindIsRefused) {
  ForeignObject foreign;
  com::IUnknown* second = nullptr;
  EXPECT_EQ(run(kReferences, {cell(RUX_ARG_INTERFACE, &foreign),
                              cell(RUX_ARG_INTERFACE_OUT, &second)}),
            static_cast<com::HRESULT>(HQ_E_COM_VALUE));
  // The refusal comes while the arguments are converted, before the stub is reached.
  EXPECT_EQ(cls.calls, 0);
  ASSERT_TRUE(engine.text);
  // Looks for the fixed part of the message and leaves the reason after it open.
  EXPECT_NE(engine.text->find(u"A COM value cannot be converted: "), std::u16string::npos);
}

constexpr RuxMethodDesc kLogConfig =
    methodOf({RuxParamDesc{" logCfg=", RUX_ARG_ARRAY, RUX_ARRAY_LOG_CONFIG}});

TEST_F(InvokeRunnerTest, LoggingEntriesSplitAtTheLastEqualsSign) {
  // Splitting at the last sign lets a logger name contain one: "Odd=Name=WARN" gives "Odd=Name"
  // and "WARN". With the sign at the end, "Rux=" gives an empty level, not a null one.
  com::SAFEARRAY* entries = bstrArray({u"App.ServerHatcher=DEBUG", u"Odd=Name=WARN", u"Rux="});
  cls.answer = [](ArgCell* cells, CallCtx*) {
    RuxArray* array = cells[0].value.array;
    EXPECT_EQ(array->type, RUX_ARRAY_LOG_CONFIG);
    EXPECT_EQ(array->count, 3u);
    EXPECT_EQ(textOf(array->logConfig()[0].logger), u"App.ServerHatcher");
    EXPECT_EQ(textOf(array->logConfig()[0].level), u"DEBUG");
    EXPECT_EQ(textOf(array->logConfig()[1].logger), u"Odd=Name");
    EXPECT_EQ(textOf(array->logConfig()[1].level), u"WARN");
    EXPECT_EQ(textOf(array->logConfig()[2].logger), u"Rux");
    EXPECT_EQ(textOf(array->logConfig()[2].level), u"");
    return HQ_OK;
  };
  EXPECT_EQ(run(kLogConfig, {cell(RUX_ARG_ARRAY, entries)}), com::S_OK);
  com::SafeArrayDestroy(entries);

  // The second entry has no equals sign. One such entry refuses the whole array, although the
  // first could be converted, and the count of 1 below is from the earlier run.
  entries = bstrArray({u"App=INFO", u"no level"});
  EXPECT_EQ(run(kLogConfig, {cell(RUX_ARG_ARRAY, entries)}),
            static_cast<com::HRESULT>(HQ_E_COM_VALUE));
  EXPECT_EQ(cls.calls, 1);
  com::SafeArrayDestroy(entries);
}

TEST_F(InvokeRunnerTest, ArraysOfVariantsCoerceAndOtherElementTypesAreRefused) {
  static constexpr RuxMethodDesc kIds =
      methodOf({RuxParamDesc{" ids=", RUX_ARG_ARRAY, RUX_ARRAY_UUID}});
  com::SAFEARRAY* variants = com::SafeArrayCreateVector(com::VT_VARIANT, 0, 1);
  com::ComVariant id;
  id.vt = com::VT_BSTR;
  id.bstrVal = com::SysAllocString(kUuidText);
  com::LONG at = 0;
  // The array gets its own copy of the variant and its BSTR, so id and the array each free their
  // own.
  com::SafeArrayPutElement(variants, &at, &id);
  cls.answer = [](ArgCell* cells, CallCtx*) {
    EXPECT_EQ(cells[0].value.array->count, 1u);
    EXPECT_EQ(cells[0].value.array->uuids()[0], kArgumentUuid);
    return HQ_OK;
  };
  EXPECT_EQ(run(kIds, {cell(RUX_ARG_ARRAY, variants)}), com::S_OK);
  com::SafeArrayDestroy(variants);

  // Refused for the element type: 32-bit integers are not converted to UUIDs. The count below
  // stays at the one call made for the variants.
  com::SAFEARRAY* numbers = com::SafeArrayCreateVector(com::VT_I4, 0, 2);
  EXPECT_EQ(run(kIds, {cell(RUX_ARG_ARRAY, numbers)}), static_cast<com::HRESULT>(HQ_E_COM_VALUE));
  com::SafeArrayDestroy(numbers);
  EXPECT_EQ(cls.calls, 1);
}

// A class that answers each call's text with a copy of it, sharing nothing between calls.
class EchoClass final : public RuxClassObject {
 public:
  Status init(CompRef*, CallCtx*, void*) override { return HQ_OK; }
  Status classNew(CallCtx*, CompRef**) override { return HQ_E_NOT_SUPPORTED; }
  Status finalRelease(CallCtx*, CompRef*) override { return HQ_OK; }
  Status queryInterface(CompRef*, CallCtx*, const RuxUuid*, RuxInterface**) override {
    return HQ_E_NOT_SUPPORTED;
  }
  // Works from the record and context it is given and keeps no members, so several threads can be
  // inside it without a lock.
  void invoke(size_t, CallRecord* record, CallCtx* ctx) override {
    const RuxString* in = record->cells[0].value.string;
    *static_cast<RuxString**>(record->cells[1].value.out) =
        newString(ctx, std::u16string_view(in->text(), in->units()));
    record->result = HQ_OK;
  }
};

// COM clients call from any thread at once: each call's values are its own.
TEST(InvokeRunnerThreadsTest, CallsOnManyThreadsKeepTheirOwnValues) {
  static constexpr RuxMethodDesc kEcho = methodOf(
      {RuxParamDesc{" text=", RUX_ARG_STRING}, RuxParamDesc{" copy=", RUX_ARG_STRING_OUT}});
  // The engine, runner, class and reference are shared by all the threads; the cells, record and
  // request are made anew for each call.
  StatusEngine engine;
  ComInvokeRunner runner{engine, runtime().sessionFactory};
  EchoClass echo;
  CompRef ref;
  ref.classObject = &echo;
  std::vector<std::thread> threads;
  // The threads count mismatches here, and the one check is made on the main thread after they
  // have ended.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        // Text and length both vary, so values mixed up between calls are noticed. For t = 2 and i
        // = 9 it is "call C..", since 9 % 7 is 2.
        std::u16string sent = u"call " + std::u16string(1, static_cast<char16_t>(u'A' + t)) +
                              std::u16string(static_cast<size_t>(i % 7), u'.');
        com::ComString text(sent);
        com::BSTR copy = nullptr;
        ArgCell cells[2];
        cells[0].kind = RUX_ARG_STRING;
        cells[0].value.out = text.get();
        cells[1].kind = RUX_ARG_STRING_OUT;
        cells[1].value.out = &copy;
        CallRecord record;
        record.compRef = &ref;
        record.argCount = 2;
        record.cells = cells;
        ComCallRequest request;
        request.compRef = &ref;
        request.record = &record;
        request.method = &kEcho;
        uint32_t result = 1;
        runner.runCall(&request, &result);
        // A result of 0 is S_OK, and the variable started at 1. The null check comes before the
        // comparison because a string cannot be built from a null pointer.
        if (result != 0 || !copy || std::u16string(copy) != sent) ++wrong;
        com::SysFreeString(copy);
      }
    });
  // Every thread must end before wrong is read and before the shared objects go out of scope.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace hq::rux
