// hqcomclient's late-bound call against a recording IDispatch: the interface that has the method
// asked for, the arguments last first with the [out] ones by reference, the outputs printed, and a
// member's failure as its own HRESULT and text from the exception record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hq/com/com_strings.h"
#include "hq/com/com_variant.h"
#include "tools/hqcomclient/com_dispatch_call.h"

namespace hqcomclient {
namespace {

namespace com = hq::com;

constexpr com::IID kFirstIid = com::guidFromText("00000000-0000-0000-0000-000000000001");
constexpr com::IID kSecondIid = com::guidFromText("00000000-0000-0000-0000-000000000002");
// The first two entries carry no out flag and are what a caller supplies, so callByName takes
// exactly 2 texts for Find. The entry flagged PARAMFLAG_FRETVAL does not travel in the argument
// array: Invoke below expects three arguments and gives that value through `result`.
constexpr com::ComParamDesc kFindParams[] = {{"name", com::VT_BSTR},
                                             {"count", com::VT_I4},
                                             {"found", com::VT_BOOL, com::PARAMFLAG_FOUT},
                                             {"retval", com::VT_BSTR, com::PARAMFLAG_FOUT | com::PARAMFLAG_FRETVAL}};
constexpr com::ComMemberDesc kOtherMember[] = {{"Other", 0x60020000, com::ComMemberKind::kMethod, {}}};
constexpr com::ComMemberDesc kFindMember[] = {{"Find", 0x60020000, com::ComMemberKind::kMethod, kFindParams}};
// Both members share the id 0x60020000, so an id alone cannot tell the interfaces apart. The type
// without Find stands first, so a lookup that simply took the first entry would ask for kFirstIid
// and fail the test.
constexpr com::ComTypeInfoDesc kCallTypes[] = {{"Test_1_0", kFirstIid, kOtherMember},
                                               {"Test_2_0", kSecondIid, kFindMember}};
constexpr com::ComTypeLibDesc kCallLibrary{com::guidFromText("00000000-0000-0000-0000-0000000000AA"), 1,
                                           0, "Test", kCallTypes};

// Answers QueryInterface for both interfaces and records what Invoke was handed.
class RecordingDispatch final : public com::IDispatch {
 public:
  // Succeeds for whatever iid is asked, so a wrong choice of interface shows up only in `asked`.
  // The reference handed out is counted, as COM requires, and the caller owes a Release for it.
  com::HRESULT QueryInterface(com::REFIID iid, void** out) override {
    asked.push_back(iid);
    *out = this;
    ++count;
    return com::S_OK;
  }
  com::ULONG AddRef() override { return ++count; }
  // Only counts and never deletes: the tests keep the object on their stack and read `count` after
  // the call.
  com::ULONG Release() override { return --count; }
  com::HRESULT GetTypeInfoCount(com::UINT*) override { return com::E_NOTIMPL; }
  com::HRESULT GetTypeInfo(com::UINT, com::LCID, com::ITypeInfo**) override { return com::E_NOTIMPL; }
  com::HRESULT GetIDsOfNames(com::REFIID, com::LPOLESTR* names, com::UINT, com::LCID, com::DISPID* ids) override {
    // Keeps the name as the caller spelled it; the first test passes "find" and expects that, not
    // the described "Find".
    named = std::u16string(names[0]);
    *ids = 0x60020000;
    return com::S_OK;
  }
  com::HRESULT Invoke(com::DISPID, com::REFIID, com::LCID, com::WORD, com::DISPPARAMS* params,
                      com::VARIANT* result, com::EXCEPINFO* exception, com::UINT*) override {
    // Comes before the argument checks, so a failing call may carry other values than theirs. The
    // return value says only DISP_E_EXCEPTION; the member's own code and text travel in the
    // exception record.
    if (failure) {
      exception->scode = failure;
      exception->bstrDescription = com::SysAllocString(u"it went wrong");
      return com::DISP_E_EXCEPTION;
    }
    // Last first: found by reference, count, name.
    EXPECT_EQ(params->cArgs, 3u);
    EXPECT_EQ(params->rgvarg[0].vt, com::VT_BOOL | com::VT_BYREF);
    EXPECT_EQ(params->rgvarg[1].vt, com::VT_I4);
    EXPECT_EQ(params->rgvarg[1].lVal, 7);
    EXPECT_EQ(params->rgvarg[2].vt, com::VT_BSTR);
    // The UTF-8 bytes c3 a9 given on the call must arrive as the single UTF-16 unit 00e9.
    EXPECT_EQ(std::u16string(params->rgvarg[2].bstrVal), u"caf\u00e9");
    *params->rgvarg[0].pboolVal = com::VARIANT_TRUE;
    result->vt = com::VT_BSTR;
    result->bstrVal = com::SysAllocString(u"answer");
    return com::S_OK;
  }

  // Starts at the test's own reference, so 1 again after a call means each reference taken was
  // released.
  int count = 1;
  std::vector<com::IID> asked;
  std::u16string named;
  com::HRESULT failure = com::S_OK;
};

TEST(ComDispatchCall, TheInterfaceWithTheMethodGetsTheArgumentsLastFirst) {
  RecordingDispatch object;
  ComCallOutcome outcome = callByName(&object, &kCallLibrary, "find", {"caf\xc3\xa9", "7"});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.lines, (std::vector<std::string>{"found=true", "retval=answer"}));
  EXPECT_EQ(object.asked, std::vector<com::IID>{kSecondIid});
  EXPECT_EQ(object.named, u"find");
  EXPECT_EQ(object.count, 1) << "the interface asked for was not released";
}

TEST(ComDispatchCall, AFailingMemberGivesItsOwnHresultAndText) {
  RecordingDispatch object;
  object.failure = static_cast<com::HRESULT>(0x803fc004);
  ComCallOutcome outcome = callByName(&object, &kCallLibrary, "Find", {"a", "1"});
  // 1 is a failure of the member itself; 2, in the next test, is a call refused beforehand.
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.lines, std::vector<std::string>{"hresult 0x803fc004: it went wrong"});
}

TEST(ComDispatchCall, ArgumentsThatDoNotFitAreRefusedBeforeInvoke) {
  RecordingDispatch object;
  object.failure = com::E_UNEXPECTED;  // Invoke is never reached
  const struct {
    std::vector<std::string> arguments;
    const char* line;
  } cases[] = {{{"a"}, "takes 2 arguments, not 1"},
               {{"a", "seven"}, "argument 2 (count): not a value of its type"}};
  for (const auto& each : cases) {
    ComCallOutcome outcome = callByName(&object, &kCallLibrary, "Find", each.arguments);
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.lines, std::vector<std::string>{each.line});
  }
  // A refused call must leave no reference behind either.
  EXPECT_EQ(object.count, 1);
}

}  // namespace
}  // namespace hqcomclient
