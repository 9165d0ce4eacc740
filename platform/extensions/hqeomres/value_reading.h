// A value of the answer read by the kind of its keyword row, strictly: a number, truth value or
// dictionary word that does not read is refused, never taken as 0.
#pragma once

#include <string_view>

#include "hq/status.h"
#include "runtime/options/keyword_table.h"
#include "runtime/options/typed_value.h"

namespace hq::eomres {

// Fills out's kind, sub id and value (its text fields are left to the caller): HQ_OK, or
// HQ_E_EOMRES_VALUE when text is not a value of the row's kind.
Status readValue(const KeywordRow& row, std::u16string_view text, TypedValue* out);

// The kind a refusal names ("Long", "Boolean", "Dictionary", ...).
const char16_t* kindName(const KeywordRow& row);

}  // namespace hq::eomres
