// The statistics item record the Server Hatcher fills, under the names its readers use.
#pragma once

#include <cstdint>

#include "hq/rux_statistics.h"

namespace hq {

inline constexpr uint32_t SHTC_ITEM_BOOLEAN = HQ_ITEM_BOOLEAN;
inline constexpr uint32_t SHTC_ITEM_TIME = HQ_ITEM_TIME;
inline constexpr uint32_t SHTC_ITEM_COUNT = HQ_ITEM_COUNT;
inline constexpr uint32_t SHTC_ITEM_TEXT = HQ_ITEM_TEXT;

}  // namespace hq
