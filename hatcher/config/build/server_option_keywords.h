// The server options a server definition may pass its servers (ObjectServerParms), checked by name
// before the definition is accepted.
#pragma once

#include <cstdint>

#include "runtime/options/keyword_table.h"

namespace hq {

// Row id bits: 1 the option is known, 2 it takes no value, 4 it may not be given in a definition.
inline constexpr uint32_t SHTC_SERVER_OPTION_KNOWN = 1;
inline constexpr uint32_t SHTC_SERVER_OPTION_FLAG = 2;
inline constexpr uint32_t SHTC_SERVER_OPTION_REFUSED = 4;

extern const KeywordRow shtcServerOptionKeywords[];
extern const int32_t shtcServerOptionKeywordCount;  // 93

}  // namespace hq
