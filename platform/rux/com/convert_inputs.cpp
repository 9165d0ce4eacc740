/*
 * Turns COM inputs into runtime values made in the call's context. An array conversion checks the
 * safe array's shape and element type, makes the runtime array, then walks the locked data,
 * coercing VT_VARIANT elements one by one and handing each to ArrayFiller, which stores it by the
 * runtime array's type. Refused values build their text through comRefusalText into `why`, while a
 * failed allocation gives a status alone. A failure part-way frees the runtime array, so the
 * caller gets a full one or null.
 */
#include "platform/rux/com/convert_inputs.h"

#include <cstring>
#include <iterator>

#include "hq/com/com_strings.h"
#include "hq/com/com_variant.h"
#include "platform/rux/com/ole_date.h"
#include "runtime/guid/guid_text.h"

namespace hq::rux {

namespace {

// A null BSTR reads as an empty view, so callers that tell null from empty must test the pointer
// first.
std::u16string_view viewOf(com::BSTR text) { return {text ? text : u"", com::SysStringLen(text)}; }

Status stringOf(CallCtx* ctx, std::u16string_view text, RuxString** out) {
  Status status = ctx->ctxOps->newString(ctx, 1, static_cast<uint32_t>(text.size()), out);
  // The length counts UTF-16 units and memcpy counts bytes: 5 units copy 10 bytes.
  if (status == HQ_OK) std::memcpy((*out)->text(), text.data(), text.size() * sizeof(char16_t));
  return status;
}

bool isHexDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

Status refuse(Status status, std::u16string_view argument, std::u16string* why) {
  *why = comRefusalText(status, argument);
  return status;
}

// Element `i` of a runtime array made from the texts or dates of a safe array.
class ArrayFiller {
 public:
  ArrayFiller(CallCtx* ctx, RuxArray* array, std::u16string* why)
      : ctx_(ctx), array_(array), why_(why) {}

  // Any type but string and UUID is filled as logging entries, so date-times must go through
  // date() instead.
  Status text(uint64_t i, com::BSTR text) {
    switch (array_->type) {
      case RUX_ARRAY_STRING: return stringOf(ctx_, viewOf(text), &array_->strings()[i]);
      case RUX_ARRAY_UUID: return ruxUuidOfText(text, &array_->uuids()[i], why_);
      default: return logEntry(i, viewOf(text));
    }
  }
  void date(uint64_t i, com::DATE date) {
    static_cast<double*>(array_->elements)[i] = secondsOfOleDate(date);
  }

 private:
  // "logger=level": the level is what follows the last '=', so logger names may hold one.
  Status logEntry(uint64_t i, std::u16string_view text) {
    // "a=b=debug" gives logger "a=b" and level "debug".
    size_t at = text.rfind(u'=');
    if (at == std::u16string_view::npos)
      return refuse(HQ_E_COM_VALUE, u"a logging entry is not of the form logger=level", why_);
    RuxLogConfigEntry& entry = array_->logConfig()[i];
    if (Status status = stringOf(ctx_, text.substr(0, at), &entry.logger); status != HQ_OK)
      return status;
    return stringOf(ctx_, text.substr(at + 1), &entry.level);
  }

  CallCtx* ctx_;
  RuxArray* array_;
  std::u16string* why_;
};

Status fill(ArrayFiller& filler, const com::SAFEARRAY& array, com::VARTYPE vt, com::VARTYPE wanted,
            const void* data, std::u16string* why) {
  for (uint64_t i = 0; i < array.rgsabound[0].cElements; ++i) {
    com::ComVariant coerced;
    // Steps by the array's own element size, as VARIANT elements are larger than BSTR ones (24
    // against 8 bytes in a 64-bit process).
    const void* element = static_cast<const char*>(data) + i * array.cbElements;
    if (vt == com::VT_VARIANT) {
      // A VT_I4 of 5 wanted as text becomes "5". `element` then points into `coerced`, which lives
      // for this iteration only, so the filler must copy the value at once.
      if (com::FAILED(com::VariantChangeType(&coerced, static_cast<const com::VARIANT*>(element),
                                             0, wanted)))
        return refuse(HQ_E_COM_VALUE, u"an element of the array has no value of its type", why);
      element = wanted == com::VT_DATE ? static_cast<const void*>(&coerced.date)
                                       : static_cast<const void*>(&coerced.bstrVal);
    }
    if (wanted == com::VT_DATE) {
      filler.date(i, *static_cast<const com::DATE*>(element));
    } else if (Status status = filler.text(i, *static_cast<const com::BSTR*>(element));
               status != HQ_OK) {
      return status;
    }
  }
  return HQ_OK;
}

}  // namespace

Status ruxStringOfBstr(CallCtx* ctx, com::BSTR text, RuxString** out) {
  *out = nullptr;
  return text ? stringOf(ctx, viewOf(text), out) : HQ_OK;
}

Status ruxUuidOfText(com::BSTR text, RuxUuid* out, std::u16string* why) {
  std::u16string_view view = viewOf(text);
  // The shape is checked before parsing because hqGuidFromText16 gets a pointer without a length;
  // a null or short text is refused here.
  bool wellFormed = view.size() == kGuidTextLength;
  for (size_t i = 0; wellFormed && i < view.size(); ++i)
    wellFormed = (i == 8 || i == 13 || i == 18 || i == 23) ? view[i] == u'-' : isHexDigit(view[i]);
  Guid guid{};
  if (!wellFormed || hqGuidFromText16(view.data(), &guid) != HQ_OK)
    return refuse(HQ_E_COM_UUID_TEXT, view, why);
  *out = com::ruxUuidOf(guid);
  return HQ_OK;
}

Status ruxArrayOfSafeArray(CallCtx* ctx, uint32_t elementKind, com::SAFEARRAY* array,
                           RuxArray** out, std::u16string* why) {
  *out = nullptr;
  if (!array) return HQ_OK;
  com::VARTYPE wanted = elementKind == RUX_ARRAY_DATE_TIME ? com::VT_DATE : com::VT_BSTR;
  com::VARTYPE vt = com::VT_EMPTY;
  if (array->cDims != 1 || com::FAILED(com::SafeArrayGetVartype(array, &vt)) ||
      (vt != wanted && vt != com::VT_VARIANT))
    return refuse(HQ_E_COM_VALUE, wanted == com::VT_DATE
                                      ? u"the array is not a vector of VT_DATE or VT_VARIANT"
                                      : u"the array is not a vector of VT_BSTR or VT_VARIANT",
                  why);
  // Elements go by position and the lower bound is not read: a vector indexed 5 to 7 fills runtime
  // elements 0 to 2.
  uint64_t count = array->rgsabound[0].cElements;
  if (Status status = ctx->ctxOps->newArray(ctx, 1, elementKind, 0, count, out); status != HQ_OK)
    return status;
  void* data = nullptr;
  com::SafeArrayAccessData(array, &data);
  ArrayFiller filler(ctx, *out, why);
  Status status = fill(filler, *array, vt, wanted, data, why);
  // Unlocked before the status is looked at, so a refused element does not leave the caller's
  // array locked.
  com::SafeArrayUnaccessData(array);
  if (status != HQ_OK) {
    ctx->ctxOps->freeArray(ctx, 1, 1, elementKind, 0, *out);
    *out = nullptr;
  }
  return status;
}

std::u16string comRefusalText(Status status, std::u16string_view argument) {
  for (const StatusRow& row : kStatusRows) {
    if (row.code != status) continue;
    std::u16string text(row.text);
    // Only the first conversion found is replaced, "%.*s" being looked for before "%hs". A row
    // with neither gives its text unchanged, and a status without a row gives the argument alone.
    for (std::u16string_view spec : {u"%.*s", u"%hs"}) {
      size_t at = text.find(spec);
      if (at != std::u16string::npos) return text.replace(at, spec.size(), argument);
    }
    return text;
  }
  return std::u16string(argument);
}

}  // namespace hq::rux
