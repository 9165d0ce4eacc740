/*
 * Checks the safe array functions against the layout and ownership rules that COM callers rely on:
 * the descriptor fields, the bounds, the copies made by put and get, and the locks that hold off a
 * destroy. The tests create vectors, move elements through SafeArrayPutElement and
 * SafeArrayGetElement, and look at the raw storage through pvData or SafeArrayAccessData.
 * Interface ownership is read from the reference count of a CountedUnknown on the stack, so a
 * missed or doubled release shows as a wrong number.
 */
#include <gtest/gtest.h>

#include "hq/com/com_safearray.h"
#include "hq/com/com_strings.h"
#include "hq/com/com_variant.h"
#include "platform/com/tests/counted_unknown.h"

namespace hq::com {
namespace {

using test::CountedUnknown;

TEST(ComSafeArrayTest, DescribesEachElementType) {
  struct Case {
    VARTYPE vt;
    // Bytes per element. The 8 for pointers and the 24 for a VARIANT hold on a 64-bit target.
    ULONG size;
    uint16_t features;
  };
  const Case cases[] = {
      {VT_BSTR, 8, FADF_HAVEVARTYPE | FADF_BSTR},
      {VT_VARIANT, 24, FADF_HAVEVARTYPE | FADF_VARIANT},
      {VT_UNKNOWN, 8, FADF_HAVEVARTYPE | FADF_UNKNOWN},
      {VT_I4, 4, FADF_HAVEVARTYPE},
      {VT_I8, 8, FADF_HAVEVARTYPE},
      {VT_R8, 8, FADF_HAVEVARTYPE},
      {VT_DATE, 8, FADF_HAVEVARTYPE},
      {VT_BOOL, 2, FADF_HAVEVARTYPE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vt);
    SAFEARRAY* array = SafeArrayCreateVector(c.vt, 0, 3);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(SafeArrayGetDim(array), 1u);
    EXPECT_EQ(array->cbElements, c.size);
    EXPECT_EQ(array->fFeatures, c.features);
    VARTYPE vt = 0;
    EXPECT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
    EXPECT_EQ(vt, c.vt);
    // Where COM callers read the element type of an array that has one.
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(array)[-1], c.vt);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
  }
  // These types get no array at all, even though a VARIANT can hold a VT_I2 or a VT_DISPATCH.
  for (VARTYPE vt : {VT_EMPTY, VT_NULL, VT_I2, VT_DISPATCH, VARTYPE(VT_ARRAY | VT_BSTR)})
    EXPECT_EQ(SafeArrayCreateVector(vt, 0, 1), nullptr) << vt;
}

TEST(ComSafeArrayTest, IndexesFromTheLowerBound) {
  // Three elements from -2 have the indexes -2, -1 and 0, so the upper bound is -2 + 3 - 1 = 0.
  SAFEARRAY* array = SafeArrayCreateVector(VT_I4, -2, 3);
  LONG low = 0, high = 0;
  EXPECT_EQ(SafeArrayGetLBound(array, 1, &low), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &high), S_OK);
  EXPECT_EQ(low, -2);
  EXPECT_EQ(high, 0);
  // Dimensions count from 1 and a vector has just one.
  EXPECT_EQ(SafeArrayGetLBound(array, 2, &low), DISP_E_BADINDEX);
  for (LONG i = -2; i <= 0; ++i) {
    const LONG value = i * 10;
    EXPECT_EQ(SafeArrayPutElement(array, &i, &value), S_OK);
  }
  // One index below the bounds and one above. The refused get must leave the caller's 7 alone.
  for (LONG outside : {-3, 1}) {
    LONG value = 7;
    EXPECT_EQ(SafeArrayPutElement(array, &outside, &value), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetElement(array, &outside, &value), DISP_E_BADINDEX);
    EXPECT_EQ(value, 7);
  }
  const LONG* data = nullptr;
  EXPECT_EQ(SafeArrayAccessData(array, (void**)&data), S_OK);
  // Raw storage starts at the lower bound: data[0] is index -2, holding -20, and data[2] is index
  // 0.
  EXPECT_EQ(data[0], -20);
  EXPECT_EQ(data[2], 0);
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);

  // With no elements the upper bound falls one below the lower: 0 + 0 - 1 = -1.
  SAFEARRAY* empty = SafeArrayCreateVector(VT_BSTR, 0, 0);
  EXPECT_EQ(SafeArrayGetUBound(empty, 1, &high), S_OK);
  EXPECT_EQ(high, -1);
  EXPECT_EQ(SafeArrayDestroy(empty), S_OK);
}

TEST(ComSafeArrayTest, ElementsGoInAndOutAsCopies) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 2);
  ComString text(u"first");
  LONG at = 0;
  // A BSTR is passed as the pointer itself, whereas a VT_I4 element goes by the address of its
  // value.
  EXPECT_EQ(SafeArrayPutElement(array, &at, text.get()), S_OK);
  EXPECT_EQ(SafeArrayPutElement(array, &at, text.get()), S_OK);  // the old copy is freed
  ComString got;
  EXPECT_EQ(SafeArrayGetElement(array, &at, got.out()), S_OK);
  EXPECT_EQ(got.view(), u"first");
  EXPECT_NE(got.get(), text.get());
  EXPECT_NE(got.get(), static_cast<BSTR*>(array->pvData)[0]);
  EXPECT_EQ(SafeArrayPutElement(array, &at, nullptr), S_OK);  // a null string is the empty one
  at = 1;
  // Starting from a pointer that is not null proves that the get writes null for an element never
  // put.
  BSTR none = got.get();
  EXPECT_EQ(SafeArrayGetElement(array, &at, &none), S_OK);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(ComSafeArrayTest, OwnsItsInterfacesAndVariants) {
  CountedUnknown unknown;
  SAFEARRAY* unknowns = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
  LONG at = 0;
  // The cast picks the IUnknown pointer before the argument becomes a void*, which carries no
  // type.
  EXPECT_EQ(SafeArrayPutElement(unknowns, &at, static_cast<IUnknown*>(&unknown)), S_OK);
  EXPECT_EQ(unknown.references, 2u);

  SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 1, 1);
  at = 1;
  ComVariant value;
  value.vt = VT_UNKNOWN;
  value.punkVal = &unknown;
  // A VARIANT owns the interface it holds, so a pointer stored by hand needs a reference of its
  // own.
  unknown.AddRef();
  EXPECT_EQ(SafeArrayPutElement(variants, &at, &value), S_OK);
  // Four holders: the test, the array of unknowns, `value`, and the copy of `value` in the second
  // array.
  EXPECT_EQ(unknown.references, 4u);

  SAFEARRAY* copy = nullptr;
  EXPECT_EQ(SafeArrayCopy(variants, &copy), S_OK);
  EXPECT_EQ(unknown.references, 5u);
  LONG low = 0;
  EXPECT_EQ(SafeArrayGetLBound(copy, 1, &low), S_OK);
  EXPECT_EQ(low, 1);

  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
  EXPECT_EQ(SafeArrayDestroy(variants), S_OK);
  EXPECT_EQ(SafeArrayDestroy(unknowns), S_OK);
  EXPECT_EQ(unknown.references, 2u);  // the test's own and the variant's
}

TEST(ComSafeArrayTest, ALockedArrayStays) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 1);
  void* data = nullptr;
  EXPECT_EQ(SafeArrayAccessData(array, &data), S_OK);
  // Locks nest, so two accesses need two unaccesses before a destroy goes through. A refused
  // destroy leaves the array usable, and one unaccess too many is an error.
  EXPECT_EQ(SafeArrayAccessData(array, &data), S_OK);
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(array), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(ComSafeArrayTest, CopyOfNullIsNull) {
  // A bogus starting value shows that the copy really writes null.
  SAFEARRAY* copy = reinterpret_cast<SAFEARRAY*>(1);
  EXPECT_EQ(SafeArrayCopy(nullptr, &copy), S_OK);
  EXPECT_EQ(copy, nullptr);
}

}  // namespace
}  // namespace hq::com
