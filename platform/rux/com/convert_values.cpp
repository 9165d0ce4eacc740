/*
 * Copies runtime values into COM allocations that the caller then owns. An array is checked
 * against the wanted kind, made as a safe array of the matching VARTYPE and filled in place by
 * element(), which shares its helpers with the single-value conversions. The first element that
 * fails destroys the whole safe array, so `out` holds a full result or null.
 */
#include "platform/rux/com/convert_values.h"

#include <limits>
#include <string>

#include "platform/rux/com/ole_date.h"
#include "platform/rux/services/service_text.h"
#include "runtime/guid/guid_text.h"

namespace hq::rux {

namespace {

// The length is passed on, so embedded zeros survive and an empty text gives an allocated BSTR of
// length 0, not null.
Status bstrOf(std::u16string_view text, com::BSTR* out) {
  *out = com::SysAllocStringLen(text.data(), static_cast<com::UINT>(text.size()));
  return *out ? HQ_OK : HQ_E_NOMEM;
}

com::VARTYPE comElementType(uint32_t elementKind) {
  switch (elementKind) {
    case RUX_ARRAY_STRING:
    case RUX_ARRAY_UUID:
    case RUX_ARRAY_LOG_CONFIG: return com::VT_BSTR;
    case RUX_ARRAY_DATE_TIME: return com::VT_DATE;
    default: return com::VT_EMPTY;
  }
}

// Element `i` of `array` into the safe array's element storage at `slot`.
Status element(const RuxArray& array, uint64_t i, void* slot) {
  auto* text = static_cast<com::BSTR*>(slot);
  switch (array.type) {
    case RUX_ARRAY_STRING: return bstrOf(stringView(array.strings()[i]), text);
    case RUX_ARRAY_UUID: return comUuidToBstr(array.uuids()[i], text);
    case RUX_ARRAY_LOG_CONFIG: {
      const RuxLogConfigEntry& entry = array.logConfig()[i];
      std::u16string pair(stringView(entry.logger));
      pair += u'=';
      pair += stringView(entry.level);
      return bstrOf(pair, text);
    }
    default:
      *static_cast<com::DATE*>(slot) = oleDateOfSeconds(static_cast<const double*>(array.elements)[i]);
      return HQ_OK;
  }
}

}  // namespace

Status comTextToBstr(const RuxString* text, com::BSTR* out) {
  *out = nullptr;
  return text ? bstrOf(stringView(text), out) : HQ_OK;
}

Status comUuidToBstr(const RuxUuid& uuid, com::BSTR* out) {
  *out = com::SysAllocStringLen(nullptr, kGuidTextLength);
  if (!*out) return HQ_E_NOMEM;
  Guid guid = com::guidOf(uuid);
  // Writes over the 36 uninitialised characters; SysAllocStringLen has already put the terminator
  // after them.
  return hqGuidToText16(&guid, *out);
}

Status comArrayToSafeArray(uint32_t elementKind, const RuxArray* array, com::SAFEARRAY** out) {
  *out = nullptr;
  if (!array) return HQ_OK;
  com::VARTYPE vt = comElementType(elementKind);
  // Safe array indices are LONG, so the count may be at most 2147483647; this also makes the cast
  // to ULONG below lossless.
  if (vt == com::VT_EMPTY || array->type != elementKind ||
      array->count > std::numeric_limits<com::LONG>::max())
    return HQ_E_COM_VALUE;
  com::SAFEARRAY* made = com::SafeArrayCreateVector(vt, 0, static_cast<com::ULONG>(array->count));
  if (!made) return HQ_E_NOMEM;
  void* data = nullptr;
  com::SafeArrayAccessData(made, &data);
  Status status = HQ_OK;
  for (uint64_t i = 0; i < array->count && status == HQ_OK; ++i)
    status = element(*array, i, static_cast<char*>(data) + i * made->cbElements);
  // Unlocked first, as SafeArrayDestroy refuses a locked array. Destroying then frees the BSTRs
  // stored so far; slots not reached are still null.
  com::SafeArrayUnaccessData(made);
  if (status != HQ_OK) {
    com::SafeArrayDestroy(made);
    return status;
  }
  *out = made;
  return HQ_OK;
}

}  // namespace hq::rux
