// The category bit of a code point, in the bit order of NlsUnicodeData::categoryMask.
#pragma once

#include <cstdint>

namespace hq::nlsudb {

uint32_t categoryMaskOf(char16_t unit);

}  // namespace hq::nlsudb
