// One statistics item of the ServerHatcher component: a named value that administration tools
// read through the Rux runtime's statistics service, which reads the value through the pointer
// whenever it is asked (without a lock; only counter cells change atomically).
#pragma once

#include <cstdint>

namespace hq {

// Kinds of a statistics item's value.
inline constexpr uint32_t SHTC_ITEM_BOOLEAN = 0;  // a u8
inline constexpr uint32_t SHTC_ITEM_TIME = 1;     // an f64 clock value
inline constexpr uint32_t SHTC_ITEM_COUNT = 4;    // a counter cell or a 32-bit count
inline constexpr uint32_t SHTC_ITEM_TEXT = 7;     // a cell holding a UTF-16 text pointer (or null)

struct StatisticsItem {
  char16_t* name;        // NUL-terminated for the items the Server Hatcher makes; null: no item
  uint64_t nameLength;   // 0: no item
  uint32_t descriptionId;
  uint8_t flagA;
  uint8_t flagB;
  uint8_t reserved0[10];
  uint32_t kind;
  uint32_t reserved1;
  const void* value;
  uint64_t reserved2;
};
static_assert(sizeof(StatisticsItem) == 56, "the statistics service reads items by this layout");

}  // namespace hq
