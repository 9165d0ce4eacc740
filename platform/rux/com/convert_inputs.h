// COM values as runtime values, for the inputs of a COM method call: COM strings as runtime
// strings, UUID texts as UUIDs, safe arrays as runtime arrays. What a conversion refuses comes
// with the text of the caller's error information (the status's text with the refused value).
#pragma once

#include <string>

#include "hq/com/com_safearray.h"
#include "hq/rux.h"

namespace hq::rux {

// A runtime string made in `ctx` with the text; a null COM string gives a null string.
Status ruxStringOfBstr(CallCtx* ctx, com::BSTR text, RuxString** out);
// Exactly "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (hex digits of either case): otherwise
// HQ_E_COM_UUID_TEXT, *why naming the text.
Status ruxUuidOfText(com::BSTR text, RuxUuid* out, std::u16string* why);
// A runtime array of `elementKind` made in `ctx` from a one-dimensional safe array of VT_BSTR
// (texts, UUID texts, "logger=level" entries split at the last '='), VT_DATE (date-times) or
// VT_VARIANT whose elements coerce to that type; a null safe array gives a null array. Anything
// else is HQ_E_COM_VALUE with *why; a refused UUID text HQ_E_COM_UUID_TEXT.
Status ruxArrayOfSafeArray(CallCtx* ctx, uint32_t elementKind, com::SAFEARRAY* array,
                           RuxArray** out, std::u16string* why);

// The text of `status` from its catalogue row, its one argument replaced by `argument`.
std::u16string comRefusalText(Status status, std::u16string_view argument);

}  // namespace hq::rux
