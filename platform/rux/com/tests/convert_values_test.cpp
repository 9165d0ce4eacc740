// Runtime values as COM values: what events and method outputs hand COM callers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hq/com/com_safearray.h"
#include "hq/com/com_strings.h"
#include "hq/rux_class_desc.h"
#include "platform/rux/com/convert_values.h"
#include "platform/rux/runtime_memory.h"

namespace hq::rux {
namespace {

// Checks the conversion of runtime strings, UUIDs and arrays into BSTRs and SAFEARRAYs. The tests
// build a source value with the runtime's own allocators, convert it, and read the result back
// through the COM string and array calls. Source and result are separate allocations: OwnedArray
// or freeString ends the runtime side, while the test frees each BSTR or SAFEARRAY it was given.
constexpr RuxUuid kUuid = ruxUuidFromText("d5b7a29c-ce4e-11e8-8444-005056b2eafc");

// A runtime array freed with its elements when the test ends.
struct OwnedArray {
  explicit OwnedArray(uint32_t type, uint64_t count) { makeArray(type, count, &array); }
  // Passing true hands the elements to freeArray, so a string stored in a slot belongs to the
  // array and must not go to freeString as well.
  ~OwnedArray() { freeArray(array, true); }
  RuxArray* array = nullptr;
};

// The caller owns the result and either frees it with freeString or stores it in an OwnedArray
// slot.
RuxString* stringOf(std::u16string_view text) {
  RuxString* out = nullptr;
  makeString(static_cast<uint32_t>(text.size()), &out);
  std::copy(text.begin(), text.end(), out->text());
  return out;
}

std::vector<std::u16string> textsOf(com::SAFEARRAY* array) {
  std::vector<std::u16string> out;
  // Indices start at 0, which fits arrays whose lower bound is 0; the string array test checks
  // that bound explicitly.
  for (com::LONG i = 0; i < static_cast<com::LONG>(array->rgsabound[0].cElements); ++i) {
    com::ComString text;
    com::SafeArrayGetElement(array, &i, text.out());
    out.emplace_back(text.view());
  }
  return out;
}

TEST(ConvertValuesTest, TextsAndUuids) {
  // A non-null start value shows that a null source makes the conversion write null, not merely
  // leave the output untouched.
  com::BSTR text = reinterpret_cast<com::BSTR>(0x1);
  EXPECT_EQ(comTextToBstr(nullptr, &text), HQ_OK);
  EXPECT_EQ(text, nullptr);
  RuxString* source = stringOf(u"Logical Server");
  EXPECT_EQ(comTextToBstr(source, &text), HQ_OK);
  EXPECT_EQ(std::u16string(text, com::SysStringLen(text)), u"Logical Server");
  com::SysFreeString(text);
  freeString(source);

  // kUuid is spelled in lower case, so the upper-case result shows the conversion's own
  // formatting.
  EXPECT_EQ(comUuidToBstr(kUuid, &text), HQ_OK);
  EXPECT_EQ(std::u16string(text, com::SysStringLen(text)), u"D5B7A29C-CE4E-11E8-8444-005056B2EAFC");
  com::SysFreeString(text);
}

TEST(ConvertValuesTest, EachElementKindHasItsComForm) {
  OwnedArray uuids(RUX_ARRAY_UUID, 1);
  uuids.array->uuids()[0] = kUuid;
  OwnedArray dates(RUX_ARRAY_DATE_TIME, 2);
  static_cast<double*>(dates.array->elements)[0] = 0;             // 1970-01-01 00:00
  // Runtime dates are seconds since 1970, COM dates are days with 1970-01-01 as day 25569: 129600
  // s / 86400 = 1.5 days, giving 25570.5.
  static_cast<double*>(dates.array->elements)[1] = 86400 * 1.5;   // 1970-01-02 12:00
  OwnedArray logging(RUX_ARRAY_LOG_CONFIG, 2);
  logging.array->logConfig()[0] = {stringOf(u"App.ServerHatcher"), stringOf(u"TRACE")};
  // A null second string still yields the separator, hence "Rux=" below.
  logging.array->logConfig()[1] = {stringOf(u"Rux"), nullptr};
  OwnedArray texts(RUX_ARRAY_STRING, 2);
  // Slot 1 stays unfilled and must come out as an empty text, keeping the element count at 2.
  texts.array->strings()[0] = stringOf(u"one");

  com::SAFEARRAY* out = nullptr;
  com::VARTYPE vt = 0;
  ASSERT_EQ(comArrayToSafeArray(RUX_ARRAY_UUID, uuids.array, &out), HQ_OK);
  com::SafeArrayGetVartype(out, &vt);
  EXPECT_EQ(vt, com::VT_BSTR);
  EXPECT_EQ(textsOf(out), (std::vector<std::u16string>{u"D5B7A29C-CE4E-11E8-8444-005056B2EAFC"}));
  com::SafeArrayDestroy(out);

  ASSERT_EQ(comArrayToSafeArray(RUX_ARRAY_DATE_TIME, dates.array, &out), HQ_OK);
  com::SafeArrayGetVartype(out, &vt);
  EXPECT_EQ(vt, com::VT_DATE);
  com::DATE date = 0;
  com::LONG at = 1;
  com::SafeArrayGetElement(out, &at, &date);
  EXPECT_DOUBLE_EQ(date, 25570.5);
  com::SafeArrayDestroy(out);

  ASSERT_EQ(comArrayToSafeArray(RUX_ARRAY_LOG_CONFIG, logging.array, &out), HQ_OK);
  EXPECT_EQ(textsOf(out), (std::vector<std::u16string>{u"App.ServerHatcher=TRACE", u"Rux="}));
  com::SafeArrayDestroy(out);

  ASSERT_EQ(comArrayToSafeArray(RUX_ARRAY_STRING, texts.array, &out), HQ_OK);
  EXPECT_EQ(out->rgsabound[0].lLbound, 0);
  EXPECT_EQ(textsOf(out), (std::vector<std::u16string>{u"one", u""}));
  com::SafeArrayDestroy(out);
}

TEST(ConvertValuesTest, ANullArrayIsANullSafeArrayAndAnotherKindIsRefused) {
  com::SAFEARRAY* out = reinterpret_cast<com::SAFEARRAY*>(0x1);
  EXPECT_EQ(comArrayToSafeArray(RUX_ARRAY_STRING, nullptr, &out), HQ_OK);
  EXPECT_EQ(out, nullptr);
  OwnedArray uuids(RUX_ARRAY_UUID, 1);
  // The requested kind has to match the array's own; a mismatch fails and leaves no SAFEARRAY to
  // destroy.
  EXPECT_EQ(comArrayToSafeArray(RUX_ARRAY_STRING, uuids.array, &out), HQ_E_COM_VALUE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(comArrayToSafeArray(7, uuids.array, &out), HQ_E_COM_VALUE);
}

}  // namespace
}  // namespace hq::rux
