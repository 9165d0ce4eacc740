// Late binding through ITypeInfo::Invoke: arguments in reverse order and by name, coercion,
// references, the retval, the flags a member answers, argument errors named by position, and a
// failing member's exception. Every case runs the recorder's own methods, so the values seen are
// the ones an early-bound caller would pass.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/com/tests/counted_unknown.h"
#include "platform/com/tests/type_test_recorder.h"

namespace hq::com::test {
namespace {

// Larger than the argument positions in these tests, so "no argument was blamed" can be told from
// 0, which is a real position.
constexpr UINT kUntouched = 99;

// The VARIANT returned owns its string. When it is passed to invoke(), that method clears it after
// the call.
VARIANT bstr(std::u16string_view text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return v;
}
VARIANT i4(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}
VARIANT boolean(VARIANT_BOOL value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = value;
  return v;
}
// `to` must point at storage of the type `vt` and outlive the call. Clearing the VARIANT leaves
// that storage alone.
VARIANT reference(VARTYPE vt, void* to) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | vt;
  v.byref = to;
  return v;
}
// How a caller leaves out an optional argument.
VARIANT missing() {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ERROR;
  v.scode = DISP_E_PARAMNOTFOUND;
  return v;
}
VARIANT names(std::initializer_list<std::u16string_view> texts) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_BSTR;
  v.parray = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size()));
  LONG at = 0;
  for (std::u16string_view t : texts) {
    ComString s(t);
    // The put stores a copy, so the array does not share the string that belongs to `s`.
    SafeArrayPutElement(v.parray, &at, s.get());
    ++at;
  }
  return v;
}

// The marker makes a result of the wrong type show up as a readable mismatch.
std::u16string text(const VARIANT& v) {
  return v.vt == VT_BSTR ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : u"<not a string>";
}

class TypeInvokeTest : public testing::Test {
 public:
  // `holder` is a plain VARIANT that the cases refill, so the last content has to be cleared by
  // hand.
  ~TypeInvokeTest() override { VariantClear(&holder); }

  // rgvarg as DISPPARAMS holds it: named arguments first, then the positional ones last first.
  HRESULT invoke(DISPID member, WORD flags, std::vector<VARIANT> args,
                 std::vector<DISPID> named = {}, bool wantResult = true) {
    DISPPARAMS params{args.data(), named.data(), static_cast<UINT>(args.size()),
                      static_cast<UINT>(named.size())};
    // Set back before the call, so that the value read afterwards can only come from this call.
    argumentError = kUntouched;
    HRESULT hr = recorder.Invoke(member, IID_NULL, 0, flags, &params, wantResult ? &result : nullptr,
                                 &exception, &argumentError);
    // Invoke does not take over the arguments, so they are cleared here whether the call worked or
    // not. For a reference this drops the pointer only, and the variable behind it keeps its value
    // for the checks.
    for (VARIANT& v : args) VariantClear(&v);
    return hr;
  }

  RecorderObject recorder;
  ComVariant result;
  EXCEPINFO exception{};
  UINT argumentError = kUntouched;
  // Storage for Mix's R8 output when a case passes a typed reference.
  double ratio = 0;
  // The target of VT_VARIANT references. A case clears it before use, because an earlier one may
  // have left a string in it.
  VARIANT holder{};
  // Passed to Hold as an input. Its count has to be back at 1 after each case.
  CountedUnknown object;
};

struct Case {
  const char* what;
  DISPID member;
  WORD flags;
  // Builds the arguments just before the call. It gets the fixture so that references can point at
  // the fixture's members.
  std::function<std::vector<VARIANT>(TypeInvokeTest&)> args;
  // Parameter ids for the first entries of the arguments, in the same order; empty when everything
  // goes by position.
  std::vector<DISPID> named;
  HRESULT hr;
  // Counts in the order of the argument array, not of the parameters. In a purely positional call
  // 0 is therefore the last parameter.
  UINT argumentError;
  // Empty when the call must be refused before it reaches the recorder, so this also shows that a
  // bad argument stops the member from running.
  std::vector<std::string> calls;
  // Null when the fields above already say everything about the outcome.
  std::function<void(const TypeInvokeTest&)> check;
};

// Echo takes the text and then the count, so the count stands first in the reversed array.
std::vector<VARIANT> echoArgs(std::u16string_view s, LONG n) { return {i4(n), bstr(s)}; }

void expectText(const VARIANT& v, std::u16string_view expected) {
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(text(v), expected);
}

// Looks at the second item only, which is enough to show that the retval arrived as a filled
// string array.
void expectItems(const VARIANT& v) {
  ASSERT_EQ(v.vt, VT_ARRAY | VT_BSTR);
  LONG at = 1;
  ComString second;
  ASSERT_EQ(SafeArrayGetElement(v.parray, &at, second.out()), S_OK);
  EXPECT_EQ(second.view(), u"second");
}

TEST_F(TypeInvokeTest, TableOfCalls) {
  // Parameter ids count from 0 in declared order: for Echo, 0 is the text, 1 the count and 2 the
  // retval, which a caller may not name. With the names {0, 1} and the arguments {"y", 3}, the
  // first goes to the text and the second to the count, giving "yyy". An id that a positional
  // argument already covers is refused.
  const std::vector<Case> cases = {
      {"positional, last first", kEchoId, DISPATCH_METHOD, [](auto&) { return echoArgs(u"ab", 2); },
       {}, S_OK, kUntouched, {"Echo"},
       [](auto& t) { expectText(t.result, u"abab"); }},
      {"coerced from other types", kEchoId, DISPATCH_METHOD,
       [](auto&) { return std::vector<VARIANT>{bstr(u"3"), i4(7)}; }, {}, S_OK, kUntouched,
       {"Echo"}, [](auto& t) { expectText(t.result, u"777"); }},
      {"one named after the positional", kEchoId, DISPATCH_METHOD,
       [](auto&) { return echoArgs(u"x", 2); }, {1}, S_OK, kUntouched, {"Echo"},
       [](auto& t) { expectText(t.result, u"xx"); }},
      {"all named, in any order", kEchoId, DISPATCH_METHOD,
       [](auto&) { return std::vector<VARIANT>{bstr(u"y"), i4(3)}; }, {0, 1}, S_OK, kUntouched,
       {"Echo"}, [](auto& t) { expectText(t.result, u"yyy"); }},
      {"an input through a VARIANT reference", kEchoId, DISPATCH_METHOD,
       [](auto& t) {
         VariantClear(&t.holder);
         t.holder = bstr(u"r");
         return std::vector<VARIANT>{i4(2), reference(VT_VARIANT, &t.holder)};
       },
       {}, S_OK, kUntouched, {"Echo"},
       [](auto& t) {
         expectText(t.result, u"rr");
         // An input reference is only read, so the caller still has its text after the call.
         expectText(t.holder, u"r");
       }},
      {"too few arguments", kEchoId, DISPATCH_METHOD,
       [](auto&) { return std::vector<VARIANT>{bstr(u"a")}; }, {}, DISP_E_BADPARAMCOUNT,
       kUntouched, {}, nullptr},
      {"an input that does not coerce", kEchoId, DISPATCH_METHOD,
       [](auto&) { return std::vector<VARIANT>{bstr(u"many"), bstr(u"a")}; }, {},
       DISP_E_TYPEMISMATCH, 0, {}, nullptr},
      {"a left-out argument", kEchoId, DISPATCH_METHOD,
       [](auto&) { return std::vector<VARIANT>{i4(1), missing()}; }, {},
       DISP_E_PARAMNOTOPTIONAL, 1, {}, nullptr},
      {"a name for the retval", kEchoId, DISPATCH_METHOD, [](auto&) { return echoArgs(u"a", 1); },
       {2}, DISP_E_PARAMNOTFOUND, 0, {}, nullptr},
      {"a name already passed by position", kEchoId, DISPATCH_METHOD,
       [](auto&) { return echoArgs(u"a", 1); }, {0}, DISP_E_PARAMNOTFOUND, 0, {}, nullptr},
      {"the property-put name on a method", kEchoId, DISPATCH_METHOD,
       [](auto&) { return echoArgs(u"a", 1); }, {DISPID_PROPERTYPUT}, DISP_E_PARAMNOTFOUND, 0,
       {}, nullptr},
      {"a put", kCountId, DISPATCH_PROPERTYPUT,
       [](auto&) { return std::vector<VARIANT>{i4(1)}; }, {DISPID_PROPERTYPUT},
       DISP_E_MEMBERNOTFOUND, kUntouched, {}, nullptr},
      {"an unknown member", kComFirstDispid + 40, DISPATCH_METHOD,
       [](auto&) { return std::vector<VARIANT>{}; }, {}, DISP_E_MEMBERNOTFOUND, kUntouched, {},
       nullptr},
      {"a property get read", kCountId, DISPATCH_PROPERTYGET,
       [](auto&) { return std::vector<VARIANT>{}; }, {}, S_OK, kUntouched, {"Count"},
       [](auto& t) {
         EXPECT_EQ(t.result.vt, VT_I4);
         EXPECT_EQ(t.result.lVal, 1);
       }},
      {"a property get called", kCountId, DISPATCH_METHOD,
       [](auto&) { return std::vector<VARIANT>{}; }, {}, S_OK, kUntouched, {"Count"},
       [](auto& t) { EXPECT_EQ(t.result.lVal, 1); }},
      {"an argument-free method read", kPingId, DISPATCH_PROPERTYGET,
       [](auto&) { return std::vector<VARIANT>{}; }, {}, S_OK, kUntouched, {"Ping"},
       [](auto& t) { EXPECT_EQ(t.result.vt, VT_EMPTY); }},
      {"a method with inputs read", kEchoId, DISPATCH_PROPERTYGET,
       [](auto&) { return echoArgs(u"a", 1); }, {}, DISP_E_MEMBERNOTFOUND, kUntouched, {},
       nullptr},
      {"an output through its own reference", kMixId, DISPATCH_METHOD,
       [](auto& t) {
         // Mix takes a flag, a 64-bit number and an R8 output, so the output stands first here.
         // The text "8" is coerced to the number, and the output comes back as a quarter of it,
         // 2.0.
         return std::vector<VARIANT>{reference(VT_R8, &t.ratio), bstr(u"8"),
                                     boolean(VARIANT_TRUE)};
       },
       {}, S_OK, kUntouched, {"Mix"},
       [](auto& t) {
         EXPECT_EQ(t.recorder.flagSeen, VARIANT_TRUE);
         EXPECT_EQ(t.recorder.bigSeen, 8);
         EXPECT_EQ(t.ratio, 2.0);
         expectItems(t.result);
       }},
      {"a 64-bit input beyond a double's precision", kMixId, DISPATCH_METHOD,
       [](auto& t) {
         // This is 2^53 + 1, the first whole number that a double cannot hold. Coercing the text
         // by way of a double would give a number ending in 992.
         return std::vector<VARIANT>{reference(VT_R8, &t.ratio), bstr(u"9007199254740993"),
                                     i4(0)};
       },
       {}, S_OK, kUntouched, {"Mix"},
       [](auto& t) {
         EXPECT_EQ(t.recorder.bigSeen, 9007199254740993LL);
         EXPECT_EQ(t.recorder.flagSeen, VARIANT_FALSE);
       }},
      {"an output through a VARIANT reference", kMixId, DISPATCH_METHOD,
       [](auto& t) {
         VariantClear(&t.holder);
         // Starts as a string, so the case also covers replacing an old value that owns memory.
         t.holder = bstr(u"replaced");
         return std::vector<VARIANT>{reference(VT_VARIANT, &t.holder), i4(6), i4(1)};
       },
       {}, S_OK, kUntouched, {"Mix"},
       [](auto& t) {
         // A VT_VARIANT reference takes on the type of the output. A typed reference has to match
         // it, which is why the VT_I4 one in the next case is refused.
         EXPECT_EQ(t.holder.vt, VT_R8);
         EXPECT_EQ(t.holder.dblVal, 1.5);
       }},
      {"an output through a reference of another type", kMixId, DISPATCH_METHOD,
       [](auto& t) { return std::vector<VARIANT>{reference(VT_I4, &t.ratio), i4(6), i4(1)}; },
       {}, DISP_E_TYPEMISMATCH, 0, {}, nullptr},
      {"an output through a null reference", kMixId, DISPATCH_METHOD,
       [](auto&) { return std::vector<VARIANT>{reference(VT_R8, nullptr), i4(6), i4(1)}; }, {},
       DISP_E_TYPEMISMATCH, 0, {}, nullptr},
      // Mix stores both outputs before it fails: what it stored is freed, nothing handed over.
      {"a member failing after storing its outputs", kMixId, DISPATCH_METHOD,
       [](auto& t) {
         VariantClear(&t.holder);
         // The -4 is what makes Mix fail; the calls above with positive numbers succeed.
         return std::vector<VARIANT>{reference(VT_VARIANT, &t.holder), i4(-4), i4(1)};
       },
       {}, DISP_E_EXCEPTION, kUntouched, {"Mix"},
       [](auto& t) {
         EXPECT_EQ(t.holder.vt, VT_EMPTY);
         EXPECT_EQ(t.result.vt, VT_EMPTY);
         // Invoke itself returns DISP_E_EXCEPTION, and the member's own code is found in scode.
         EXPECT_EQ(t.exception.scode, E_INVALIDARG);
         EXPECT_EQ(t.exception.bstrDescription, nullptr);
       }},
      {"an object and an array as inputs", kHoldId, DISPATCH_METHOD,
       [](auto& t) {
         VARIANT dispatch;
         VariantInit(&dispatch);
         dispatch.vt = VT_DISPATCH;
         dispatch.pdispVal = &t.object;
         t.object.AddRef();  // the argument's own, cleared after the call
         // Last first again: the array is Hold's second input and the object its first.
         return std::vector<VARIANT>{names({u"a", u"b", u"c"}), dispatch};
       },
       {}, S_OK, kUntouched, {"Hold"},
       [](auto& t) {
         EXPECT_EQ(t.recorder.heldObject, static_cast<const IUnknown*>(&t.object));
         EXPECT_EQ(t.recorder.heldNames, 3);
       }},
      {"a failing member's error information", kFailId, DISPATCH_METHOD,
       [](auto&) { return std::vector<VARIANT>{i4(static_cast<LONG>(0x80047061))}; }, {},
       DISP_E_EXCEPTION, kUntouched, {"Fail"},
       [](auto& t) {
         // The literal does not fit a signed 32-bit value, so it needs the cast to compare with an
         // HRESULT.
         EXPECT_EQ(t.exception.scode, static_cast<HRESULT>(0x80047061));
         // EXCEPINFO carries its error in either wCode or scode, so wCode has to be 0 when scode
         // is set.
         EXPECT_EQ(t.exception.wCode, 0);
         EXPECT_EQ(comStringUtf8(t.exception.bstrSource), "Recorder");
         EXPECT_EQ(comStringUtf8(t.exception.bstrDescription), "the recorder was told to fail");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one fixture, so the calls, the result and the exception of the case before
    // are dropped first.
    recorder.calls.clear();
    VariantClear(&result);
    exception = EXCEPINFO{};
    EXPECT_EQ(invoke(c.member, c.flags, c.args(*this), c.named), c.hr);
    EXPECT_EQ(argumentError, c.argumentError);
    EXPECT_EQ(recorder.calls, c.calls);
    if (c.check) c.check(*this);
    // The arguments are cleared by now, so a higher count would mean that the call left a
    // reference behind.
    EXPECT_EQ(object.references, 1u);
    // Freeing a null string does nothing, so cases without an exception can pass through here too.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
  }
}

// With no exception record to fill, the member's own HRESULT comes back and its error
// information stays on the thread for the caller.
TEST_F(TypeInvokeTest, FailureWithoutExceptionRecordKeepsTheErrorInformation) {
  // The call goes to the recorder directly, because invoke() passes an exception record each time.
  // The argument is a number, so it needs no clearing.
  std::vector<VARIANT> args{i4(static_cast<LONG>(0x80047069))};
  DISPPARAMS params{args.data(), nullptr, 1, 0};
  EXPECT_EQ(recorder.Invoke(kFailId, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr,
                            nullptr),
            static_cast<HRESULT>(0x80047069));
  IErrorInfo* info = nullptr;
  // S_OK means that an error object was still on the thread; S_FALSE would mean there was none.
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  ComString description;
  info->GetDescription(description.out());
  EXPECT_EQ(description.view(), u"the recorder was told to fail");
  info->Release();
}

// A retval no one asked for is freed, not handed to anyone.
TEST_F(TypeInvokeTest, UnwantedRetvalIsFreed) {
  // The `false` makes the result pointer null. The output is still delivered, as 4 / 4 = 1.0, so
  // only the retval goes unclaimed.
  EXPECT_EQ(invoke(kMixId, DISPATCH_METHOD, {reference(VT_R8, &ratio), i4(4), i4(1)}, {}, false),
            S_OK);
  EXPECT_EQ(ratio, 1.0);
  EXPECT_EQ(invoke(kEchoId, DISPATCH_METHOD, echoArgs(u"z", 3), {}, false), S_OK);
}

TEST_F(TypeInvokeTest, MalformedArgumentBlocksAreRefused) {
  EXPECT_EQ(recorder.Invoke(kPingId, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr,
                            nullptr),
            E_INVALIDARG);
  VARIANT one = i4(1);
  // One name but no arguments, although the names belong to the first arguments and cannot
  // outnumber them.
  DISPPARAMS moreNamedThanArgs{&one, nullptr, 0, 1};
  // Announces one named argument without an array of ids to read its name from.
  DISPPARAMS namedWithoutIds{&one, nullptr, 1, 1};
  // Announces one argument without an array to read it from.
  DISPPARAMS argsWithoutValues{nullptr, nullptr, 1, 0};
  for (DISPPARAMS* p : {&moreNamedThanArgs, &namedWithoutIds, &argsWithoutValues})
    EXPECT_EQ(recorder.Invoke(kFailId, IID_NULL, 0, DISPATCH_METHOD, p, nullptr, nullptr, nullptr),
              E_INVALIDARG);
  // The refusals came before the recorder was reached, so neither Ping nor Fail left an entry.
  EXPECT_TRUE(recorder.calls.empty());

  // Going through the type information lets the test pass a null object, for which the recorder's
  // own Invoke has no parameter.
  ITypeInfo* info = nullptr;
  ASSERT_EQ(recorder.GetTypeInfo(0, 0, &info), S_OK);
  // A valid block with no arguments, as Ping needs, so the refusal can only be about the null
  // object.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(info->Invoke(nullptr, kPingId, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            E_INVALIDARG);
  info->Release();
}

}  // namespace
}  // namespace hq::com::test
