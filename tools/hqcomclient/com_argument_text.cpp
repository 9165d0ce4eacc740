/*
 * Turns command line texts into VARIANTs by the type of each parameter. comArgumentValue picks the
 * path: arrays are split and each element goes through scalarValue, interfaces accept only "null",
 * and the rest is one scalar. Scalars start as a BSTR, which is either handed over or converted by
 * VariantChangeType.
 */
#include "tools/hqcomclient/com_argument_text.h"

#include <vector>

#include "hq/com/com_strings.h"
#include "platform/extensions/hqfileio/utf8_text.h"
#include "tools/hqcall/argument_text.h"

namespace hqcomclient {

namespace com = hq::com;

namespace {

bool scalarValue(com::VARTYPE vt, std::string_view text, com::VARIANT* out, std::string* error) {
  com::ComVariant given;
  given.vt = com::VT_BSTR;
  given.bstrVal = comStringOfUtf8(text);
  // Null counts as a failure only when there was text, since a null BSTR also stands for an empty
  // string.
  if (!given.bstrVal && !text.empty()) {
    *error = "not UTF-8 text";
    return false;
  }
  if (vt == com::VT_BSTR) {
    *out = given;
    // The copy above took over the string pointer without duplicating it. Marking this variant
    // empty keeps its destructor from freeing the string that the caller now owns.
    given.vt = com::VT_EMPTY;
    return true;
  }
  com::HRESULT hr = com::VariantChangeType(out, &given, 0, vt);
  if (hr == com::S_OK) return true;
  *error = hr == com::DISP_E_OVERFLOW ? "out of range" : "not a value of its type";
  return false;
}

bool arrayValue(com::VARTYPE element, std::string_view text, com::VARIANT* out, std::string* error) {
  std::vector<std::string> parts;
  if (!hqcall::splitElements(text, &parts, error)) return false;
  com::SAFEARRAY* array = com::SafeArrayCreateVector(element, 0, static_cast<com::ULONG>(parts.size()));
  if (!array) {
    *error = "arrays of this element type cannot be given on the command line";
    return false;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    // SafeArrayPutElement stores a copy, even of a BSTR, so each round frees its own value.
    com::ComVariant value;
    com::LONG index = static_cast<com::LONG>(i);
    // For 16-bit integers, "1,99999" fails at i = 1 and reports "element 2: out of range".
    if (!scalarValue(element, parts[i], &value, error)) {
      *error = "element " + std::to_string(i + 1) + ": " + *error;
      // This also frees the elements already stored.
      com::SafeArrayDestroy(array);
      return false;
    }
    // The element's bytes stand at the start of the variant's value.
    com::SafeArrayPutElement(array, &index, element == com::VT_BSTR ? static_cast<const void*>(value.bstrVal)
                                                                    : static_cast<const void*>(&value.llVal));
  }
  // The output is filled only once every element has converted, so a failure leaves it empty.
  out->vt = com::VT_ARRAY | element;
  out->parray = array;
  return true;
}

}  // namespace

com::BSTR comStringOfUtf8(std::string_view text) {
  std::u16string wide;
  if (!hq::fileio::appendUtf16FromUtf8(text, wide)) return nullptr;
  return com::SysAllocStringLen(wide.data(), static_cast<com::UINT>(wide.size()));
}

bool comArgumentValue(const com::ComParamDesc& param, std::string_view text, com::VARIANT* out,
                      std::string* error) {
  com::VariantInit(out);
  // The mask strips the array flag: VT_ARRAY | VT_I4 is read as elements of VT_I4.
  if (param.vt & com::VT_ARRAY) return arrayValue(param.vt & com::VT_TYPEMASK, text, out, error);
  if (param.vt == com::VT_UNKNOWN) {
    if (text == "null") {
      out->vt = com::VT_UNKNOWN;
      out->punkVal = nullptr;
      return true;
    }
    *error = "an interface can only be given as null";
    return false;
  }
  return scalarValue(param.vt, text, out, error);
}

}  // namespace hqcomclient
