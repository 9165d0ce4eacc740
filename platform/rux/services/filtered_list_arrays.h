// The runtime string arrays the information entries and the filtered list hand out.
#pragma once

#include <string>
#include <vector>

#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq::rux {

// A RUX_ARRAY_STRING array of copies of the texts. On failure nothing is stored and nothing is
// kept.
Status makeStringArray(const std::vector<std::u16string>& texts, RuxArray** out);

// Both arrays, or neither.
Status makeStringArrays(const std::vector<std::u16string>& first,
                        const std::vector<std::u16string>& second, RuxArray** firstOut,
                        RuxArray** secondOut);

}  // namespace hq::rux
