// Runtime strings as the services read and answer them.
#pragma once

#include <string_view>

#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq::rux {

// Empty for no string.
std::u16string_view stringView(const RuxString* string);
// A runtime string holding `text`, for the caller to free.
Status makeStringOf(std::u16string_view text, RuxString** out);
// Without leading and trailing blanks (U+0020).
std::u16string_view trimBlanks(std::u16string_view text);

}  // namespace hq::rux
