/*
 * Checks what a VARIANT owns and how VariantChangeType turns one kind into another. The first
 * tests follow clear and copy through reference counts, array locks and pointer comparisons. The
 * rest convert text to numbers, truth values and dates and back again, then numbers among
 * themselves, values behind references, interfaces and arrays. Sources are often built with
 * setText, and textOf reads string results back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "hq/com/com_strings.h"
#include "hq/com/com_variant.h"
#include "platform/com/tests/counted_unknown.h"

namespace hq::com {
namespace {

using test::CountedUnknown;

// Overwrites `v` without clearing it, so `v` must not own anything yet. The length is passed on,
// which keeps embedded zeros.
void setText(VARIANT* v, std::u16string_view text) {
  v->vt = VT_BSTR;
  v->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

TEST(ComVariantTest, ClearFreesWhatItOwnsAndNoReference) {
  CountedUnknown unknown;
  ComVariant held;
  held.vt = VT_DISPATCH;
  held.pdispVal = &unknown;
  unknown.AddRef();
  EXPECT_EQ(VariantClear(&held), S_OK);
  EXPECT_EQ(held.vt, VT_EMPTY);
  EXPECT_EQ(unknown.references, 1u);

  IUnknown* target = &unknown;
  // A VT_BYREF variant only points at the caller's variable, so clearing it must not release the
  // object behind it.
  held.vt = VT_UNKNOWN | VT_BYREF;
  held.ppunkVal = &target;
  EXPECT_EQ(VariantClear(&held), S_OK);
  EXPECT_EQ(unknown.references, 1u);

  held.vt = VT_ARRAY | VT_BSTR;
  held.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
  void* data;
  SafeArrayAccessData(held.parray, &data);
  // A clear that fails keeps both the type and the array, so the owner can try again once the lock
  // is gone.
  EXPECT_EQ(VariantClear(&held), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(held.vt, VT_ARRAY | VT_BSTR);
  SafeArrayUnaccessData(held.parray);

  VARIANT unknownKind;
  VariantInit(&unknownKind);
  unknownKind.vt = 36;  // a record: not a kind this layer holds
  EXPECT_EQ(VariantClear(&unknownKind), DISP_E_BADVARTYPE);
}

TEST(ComVariantTest, CopyIsDeepButAReferenceStaysAReference) {
  CountedUnknown unknown;
  ComVariant text, array, object, ref;
  setText(&text, std::u16string_view(u"a\0b", 3));
  array.vt = VT_ARRAY | VT_I8;
  array.parray = SafeArrayCreateVector(VT_I8, 0, 2);
  object.vt = VT_UNKNOWN;
  object.punkVal = &unknown;
  unknown.AddRef();
  LONG number = 5;
  ref.vt = VT_I4 | VT_BYREF;
  ref.plVal = &number;

  ComVariant copy;
  EXPECT_EQ(VariantCopy(&copy, &text), S_OK);
  // Different pointers with equal content, zero unit included, show that the string was duplicated
  // by its length.
  EXPECT_NE(copy.bstrVal, text.bstrVal);
  EXPECT_EQ(std::u16string_view(copy.bstrVal, SysStringLen(copy.bstrVal)),
            std::u16string_view(u"a\0b", 3));
  EXPECT_EQ(VariantCopy(&copy, &array), S_OK);  // the text copied before is freed
  EXPECT_NE(copy.parray, array.parray);
  EXPECT_EQ(copy.parray->rgsabound[0].cElements, 2u);
  EXPECT_EQ(VariantCopy(&copy, &object), S_OK);
  // Three holders: the test, `object` and `copy`.
  EXPECT_EQ(unknown.references, 3u);
  EXPECT_EQ(VariantCopy(&copy, &ref), S_OK);
  // Copying the reference over `copy` released the object it held, and the new content owns
  // nothing.
  EXPECT_EQ(unknown.references, 2u);
  EXPECT_EQ(copy.plVal, &number);
  // Source and target are the same here, so the copy must not lose the content by clearing the
  // target first.
  EXPECT_EQ(VariantCopy(&copy, &copy), S_OK);
  EXPECT_EQ(copy.plVal, &number);
  VariantClear(&object);
  EXPECT_EQ(unknown.references, 1u);
}

// Gives "?" for other types, so a result of the wrong kind fails the comparison and its union is
// not read as a string pointer.
std::string textOf(const VARIANT& v) {
  return v.vt == VT_BSTR ? comStringUtf8(v.bstrVal) : "?";
}

TEST(ComVariantTest, ChangesTypesLikeAnAutomationCaller) {
  struct Case {
    const char16_t* text;
    VARTYPE to;
    HRESULT hr;
    // VARIANT_TRUE is -1, so the text "2" is expected as -1 for a truth target, neither 1 nor 2.
    int64_t integer = 0;  // an integer or truth target's value
    // Dates count days from 1899-12-30, which makes 1970-01-01 day 25569. The fraction is the time
    // of day and points away from zero: 06:00 on 1899-12-29 is -1 - 0.25 = -1.25, not -0.75.
    double real = 0;      // an R8 or DATE target's value
  };
  // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. Spaces around a
  // number are accepted, but the rest must be a number throughout, so "12abc", "++1" and the
  // decimal comma are mismatches. A well-formed number that the target cannot hold is an overflow
  // instead, such as 32768 for VT_I2.
  const Case cases[] = {
      {u"42", VT_I4, S_OK, 42},
      {u"  -7 ", VT_I2, S_OK, -7},
      {u"+9", VT_UI4, S_OK, 9},
      {u"2.5", VT_I4, S_OK, 2},
      {u"3.5", VT_I4, S_OK, 4},
      {u"-2.5", VT_I8, S_OK, -2},
      {u"9223372036854775807", VT_I8, S_OK, INT64_MAX},
      {u"9223372036854775808", VT_I8, DISP_E_OVERFLOW},
      {u"32768", VT_I2, DISP_E_OVERFLOW},
      {u"-1", VT_UI4, DISP_E_OVERFLOW},
      {u"4294967295", VT_UI4, S_OK, UINT32_MAX},
      {u"1e3", VT_INT, S_OK, 1000},
      {u"0.25", VT_R8, S_OK, 0, 0.25},
      {u"", VT_I4, DISP_E_TYPEMISMATCH},
      {u"12abc", VT_I4, DISP_E_TYPEMISMATCH},
      {u"++1", VT_I4, DISP_E_TYPEMISMATCH},
      {u"nan", VT_R8, DISP_E_TYPEMISMATCH},
      {u"1,5", VT_R8, DISP_E_TYPEMISMATCH},
      {u"\u0661", VT_I4, DISP_E_TYPEMISMATCH},
      {u"TRUE", VT_BOOL, S_OK, VARIANT_TRUE},
      {u"false", VT_BOOL, S_OK, VARIANT_FALSE},
      {u"2", VT_BOOL, S_OK, VARIANT_TRUE},
      {u"0", VT_BOOL, S_OK, VARIANT_FALSE},
      {u"yes", VT_BOOL, DISP_E_TYPEMISMATCH},
      {u"true", VT_I4, DISP_E_TYPEMISMATCH},
      {u"1970-01-01", VT_DATE, S_OK, 0, 25569.0},
      {u"1899-12-30 06:00", VT_DATE, S_OK, 0, 0.25},
      {u"1899-12-29T06:00:00", VT_DATE, S_OK, 0, -1.25},
      {u"2024-02-29 12:00:00.5", VT_DATE, S_OK, 0, 45351.5 + 0.5 / 86400},
      {u"2023-02-29", VT_DATE, DISP_E_TYPEMISMATCH},
      {u"2024-01-01 24:00", VT_DATE, DISP_E_TYPEMISMATCH},
      {u"45351.5", VT_DATE, S_OK, 0, 45351.5},
      {u"3000000", VT_DATE, DISP_E_OVERFLOW},
      {u"x", VT_UNKNOWN, DISP_E_TYPEMISMATCH},
      {u"x", VARTYPE(VT_ARRAY | VT_BSTR), DISP_E_TYPEMISMATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(comStringUtf8(ComString(c.text).get()) + " to " + std::to_string(c.to));
    ComVariant from, to;
    setText(&from, c.text);
    EXPECT_EQ(VariantChangeType(&to, &from, 0, c.to), c.hr);
    if (FAILED(c.hr)) {
      // The target started out empty, and a failed change must leave it so.
      EXPECT_EQ(to.vt, VT_EMPTY);
      continue;
    }
    ASSERT_EQ(to.vt, c.to);
    switch (c.to) {
      case VT_I2: EXPECT_EQ(to.iVal, c.integer); break;
      case VT_I4:
      case VT_INT: EXPECT_EQ(to.lVal, c.integer); break;
      case VT_UI4: EXPECT_EQ(to.ulVal, static_cast<uint64_t>(c.integer)); break;
      case VT_I8: EXPECT_EQ(to.llVal, c.integer); break;
      case VT_BOOL: EXPECT_EQ(to.boolVal, c.integer); break;
      // VT_R8 and VT_DATE remain. A DATE is a double in the same union, so dblVal reads either.
      default: EXPECT_DOUBLE_EQ(to.dblVal, c.real); break;
    }
  }
}

TEST(ComVariantTest, WritesTextsThatReadBack) {
  struct Case {
    // A plain VARIANT is enough, because the kinds in the table own nothing that needs clearing.
    VARIANT value;
    const char* text;
  };
  // `set` fills the union member that belongs to `vt`; the two must match, as nothing here checks
  // them.
  auto make = [](VARTYPE vt, auto set) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    set(v);
    return v;
  };
  // Milliseconds appear only when they are not zero, so a quarter of a second adds ".250". The
  // last date is less than a microsecond short of midnight, and rounding carries it into the next
  // day, 1899-12-31.
  const Case cases[] = {
      {make(VT_EMPTY, [](VARIANT&) {}), ""},
      {make(VT_I2, [](VARIANT& v) { v.iVal = -300; }), "-300"},
      {make(VT_I4, [](VARIANT& v) { v.lVal = INT32_MIN; }), "-2147483648"},
      {make(VT_UI4, [](VARIANT& v) { v.ulVal = UINT32_MAX; }), "4294967295"},
      {make(VT_I8, [](VARIANT& v) { v.llVal = INT64_MIN; }), "-9223372036854775808"},
      {make(VT_R8, [](VARIANT& v) { v.dblVal = 0.1; }), "0.1"},
      {make(VT_R8, [](VARIANT& v) { v.dblVal = 1e300; }), "1e+300"},
      {make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }), "true"},
      {make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_FALSE; }), "false"},
      {make(VT_DATE, [](VARIANT& v) { v.date = 25569.0; }), "1970-01-01 00:00:00"},
      {make(VT_DATE, [](VARIANT& v) { v.date = -1.25; }), "1899-12-29 06:00:00"},
      {make(VT_DATE, [](VARIANT& v) { v.date = 45351.5 + 0.25 / 86400; }),
       "2024-02-29 12:00:00.250"},
      {make(VT_DATE, [](VARIANT& v) { v.date = 0.99999999999; }), "1899-12-31 00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ComVariant text;
    ASSERT_EQ(VariantChangeType(&text, &c.value, 0, VT_BSTR), S_OK);
    EXPECT_EQ(textOf(text), c.text);
    if (c.value.vt == VT_EMPTY) continue;
    ComVariant back;
    ASSERT_EQ(VariantChangeType(&back, &text, 0, c.value.vt), S_OK);
    switch (c.value.vt) {
      case VT_I2: EXPECT_EQ(back.iVal, c.value.iVal); break;
      case VT_I4: EXPECT_EQ(back.lVal, c.value.lVal); break;
      case VT_UI4: EXPECT_EQ(back.ulVal, c.value.ulVal); break;
      case VT_I8: EXPECT_EQ(back.llVal, c.value.llVal); break;
      case VT_BOOL: EXPECT_EQ(back.boolVal, c.value.boolVal); break;
      // An exact comparison, because the text of a double must read back as the very same double.
      case VT_R8: EXPECT_EQ(back.dblVal, c.value.dblVal); break;
      default: EXPECT_NEAR(back.date, c.value.date, 0.001 / 86400); break;  // to the millisecond
    }
  }
  // Dates with no text: outside the calendar, or rounding to the millisecond past its end.
  for (double date : {double(NAN), -657435.0, 2958465.9999999999}) {
    // In the automation calendar day -657434 is 0100-01-01 and day 2958465 is 9999-12-31, so
    // -657435 is one day too early.
    VARIANT outOfRange;
    VariantInit(&outOfRange);
    outOfRange.vt = VT_DATE;
    outOfRange.date = date;
    ComVariant text;
    EXPECT_EQ(VariantChangeType(&text, &outOfRange, 0, VT_BSTR), DISP_E_OVERFLOW) << date;
  }
  ComVariant negativeZero, real;
  // An integer has no negative zero, so reading "-0" by way of one would lose the sign. It takes
  // signbit to see this, since -0.0 equals 0.0.
  setText(&negativeZero, u"-0");
  ASSERT_EQ(VariantChangeType(&real, &negativeZero, 0, VT_R8), S_OK);
  EXPECT_TRUE(std::signbit(real.dblVal));
}

TEST(ComVariantTest, ChangesBetweenNumbers) {
  ComVariant v;
  v.vt = VT_R8;
  // Halfway between 2147483647 and 2147483648. It rounds to the even one, which is one past the
  // range of a LONG but fits in 64 bits, so the range has to be judged on the rounded value.
  v.dblVal = 2147483647.5;
  ComVariant out;
  EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_I4), DISP_E_OVERFLOW);
  EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_I8), S_OK);
  EXPECT_EQ(out.llVal, 2147483648);
  // INT64_MAX is about 9.22e18, so this is too large even for 64 bits.
  v.dblVal = 1e19;
  EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_I8), DISP_E_OVERFLOW);
  // A NaN that is already a number counts as an overflow, while the text "nan" is a type mismatch.
  v.dblVal = NAN;
  EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_I4), DISP_E_OVERFLOW);

  v.vt = VT_BOOL;
  v.boolVal = VARIANT_TRUE;
  EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_I4), S_OK);
  // The truth value keeps its -1 as a number and does not become 1.
  EXPECT_EQ(out.lVal, -1);
  // An empty VARIANT counts as zero, but a null one has no value to convert.
  v.vt = VT_EMPTY;
  EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_R8), S_OK);
  EXPECT_EQ(out.dblVal, 0.0);
  v.vt = VT_NULL;
  EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(out.vt, VT_R8);  // a refused change leaves the target as it was
}

TEST(ComVariantTest, FollowsReferencesAndChangesInPlace) {
  BSTR text = SysAllocString(u"17");
  ComVariant ref;
  ref.vt = VT_BSTR | VT_BYREF;
  // The variant only borrows `text`, which stays with the test and is freed at its end.
  ref.pbstrVal = &text;
  ComVariant out;
  EXPECT_EQ(VariantChangeType(&out, &ref, 0, VT_I8), S_OK);
  EXPECT_EQ(out.llVal, 17);

  ComVariant inner;
  inner.vt = VT_I4;
  inner.lVal = 3;
  ComVariant outer;
  outer.vt = VT_VARIANT | VT_BYREF;
  outer.pvarVal = &inner;
  // The change reads through `outer` to the 3 in `inner` and writes that as text.
  EXPECT_EQ(VariantChangeType(&out, &outer, 0, VT_BSTR), S_OK);
  EXPECT_EQ(textOf(out), "3");
  // The text in `out` is the source and the target at once.
  EXPECT_EQ(VariantChangeType(&out, &out, 0, VT_I2), S_OK);
  EXPECT_EQ(out.iVal, 3);

  // A reference that points nowhere is a bad argument rather than a type mismatch.
  ref.pbstrVal = nullptr;
  EXPECT_EQ(VariantChangeType(&out, &ref, 0, VT_I4), E_INVALIDARG);
  SysFreeString(text);
}

TEST(ComVariantTest, ChangesInterfacesAndArrays) {
  CountedUnknown unknown;
  ComVariant dispatch;
  dispatch.vt = VT_DISPATCH;
  dispatch.pdispVal = &unknown;
  unknown.AddRef();
  ComVariant out;
  EXPECT_EQ(VariantChangeType(&out, &dispatch, 0, VT_UNKNOWN), S_OK);
  EXPECT_EQ(out.punkVal, &unknown);
  // `out` took a reference of its own beside those of the test and `dispatch`.
  EXPECT_EQ(unknown.references, 3u);
  ComVariant empty;
  EXPECT_EQ(VariantChangeType(&out, &empty, 0, VT_UNKNOWN), S_OK);
  // An empty VARIANT becomes a null interface, and the reference that `out` held goes back, from 3
  // to 2.
  EXPECT_EQ(out.punkVal, nullptr);
  EXPECT_EQ(unknown.references, 2u);
  EXPECT_EQ(VariantChangeType(&out, &dispatch, 0, VT_I4), DISP_E_TYPEMISMATCH);

  ComVariant array;
  array.vt = VT_ARRAY | VT_BSTR;
  array.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
  // Changing an array to the type it already has makes a copy. Another element type is refused,
  // and so is a plain string.
  EXPECT_EQ(VariantChangeType(&out, &array, 0, VT_ARRAY | VT_BSTR), S_OK);
  EXPECT_NE(out.parray, array.parray);
  EXPECT_EQ(VariantChangeType(&out, &array, 0, VT_ARRAY | VT_VARIANT), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VariantChangeType(&out, &array, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
  // Cleared by hand so that the final count can be checked while `unknown` still exists.
  VariantClear(&dispatch);
  EXPECT_EQ(unknown.references, 1u);
}

}  // namespace
}  // namespace hq::com
