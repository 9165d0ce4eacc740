// The Rux runtime's statistics service: named items a component publishes for administration
// tools, registered by address and read through their value pointers whenever asked (without a
// lock: only counter cells change atomically).
#pragma once

#include <cstdint>

#include "hq/call_ctx.h"
#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq {

// Kinds of an item's value.
inline constexpr uint32_t HQ_ITEM_BOOLEAN = 0;  // a u8
inline constexpr uint32_t HQ_ITEM_TIME = 1;     // an f64 clock value
inline constexpr uint32_t HQ_ITEM_COUNT = 4;    // a counter cell or a 32-bit count
inline constexpr uint32_t HQ_ITEM_TEXT = 7;     // a cell holding a UTF-16 text pointer (or null)

struct StatisticsItem {
  char16_t* name;        // null: no item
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

// The statistics entries of a component's server services, in their slot order.
class RuxStatistics {
 public:
  virtual Status addItem(CompRef* ref, CallCtx* ctx, const char16_t* category, uint32_t categoryLength,
                         StatisticsItem* item) = 0;                                             // 0
  // count adjacent items from first.
  virtual Status addItems(CompRef* ref, CallCtx* ctx, const char16_t* category, uint32_t categoryLength,
                          uint32_t count, StatisticsItem* first) = 0;                           // 1
  virtual Status removeItem(CompRef* ref, CallCtx* ctx, const char16_t* category, uint32_t categoryLength,
                            const char16_t* name, uint64_t nameLength) = 0;                     // 4

 protected:
  ~RuxStatistics() = default;
};

}  // namespace hq
