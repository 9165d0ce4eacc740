// Runtime values as COM values: texts as COM strings, UUIDs as their 36-character texts, runtime
// arrays as one-dimensional safe arrays. The engine's conversion operations and the call invoker's
// outputs both come here, so an event and a method answer the same value the same way.
#pragma once

#include "hq/com/com_safearray.h"
#include "hq/com/com_strings.h"
#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq::rux {

// A copy of the text; a null string gives a null COM string. HQ_E_NOMEM.
Status comTextToBstr(const RuxString* text, com::BSTR* out);
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper case, GUID field layout. HQ_E_NOMEM.
Status comUuidToBstr(const RuxUuid& uuid, com::BSTR* out);
// A safe array (lower bound 0) of an array of `elementKind`: strings and UUID texts as VT_BSTR,
// date-times as VT_DATE (days since 1899-12-30), logging entries as VT_BSTR "logger=level". A
// null array gives a null safe array; an element kind other than the array's own, or one without
// a COM form, is HQ_E_COM_VALUE. HQ_E_NOMEM.
Status comArrayToSafeArray(uint32_t elementKind, const RuxArray* array, com::SAFEARRAY** out);

}  // namespace hq::rux
