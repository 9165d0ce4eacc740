// The Rux runtime's statistics service: named items a component publishes for administration
// tools, registered by address and read through their value pointers whenever asked (counter
// cells change atomically; a category's owner may hold the category while it changes several
// values).
#pragma once

#include <cstdint>

#include "hq/call_ctx.h"
#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq {

// Kinds of an item's value.
inline constexpr uint32_t HQ_ITEM_BOOLEAN = 0;  // a u8
inline constexpr uint32_t HQ_ITEM_TIME = 1;     // an f64 clock value
inline constexpr uint32_t HQ_ITEM_SECONDS = 2;  // an f64 number of seconds (a duration)
inline constexpr uint32_t HQ_ITEM_SHORT = 3;    // a u16 count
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

// flagA of a count: the value is a 64-bit counter cell (changed only atomically), not a 32-bit
// count. flagB is the owner's; readers get it as it is.
inline constexpr uint8_t HQ_ITEM_FLAG_COUNTER_CELL = 1;

// The longest item name and category the service takes, in units.
inline constexpr uint64_t HQ_ITEM_NAME_MAX = 1024;
inline constexpr uint32_t HQ_ITEM_CATEGORY_MAX = 64;

// One registered item as the service read it when asked. The texts belong to the service and stay
// valid only while the reader's call runs.
struct StatisticsReading {
  const char16_t* category;
  uint32_t categoryLength;
  const char16_t* name;
  uint64_t nameLength;
  uint32_t descriptionId;
  uint8_t flagA;
  uint8_t flagB;
  uint32_t kind;
  // The value, in the member its kind selects.
  bool boolean;
  double time;     // also the seconds of HQ_ITEM_SECONDS
  int64_t count;   // also the count of HQ_ITEM_SHORT
  const char16_t* text;  // null when the cell holds no text
  uint64_t textLength;
};

// Receives readings, one call per item; it may call the service again.
class StatisticsReader {
 public:
  virtual void item(const StatisticsReading& reading) = 0;

 protected:
  ~StatisticsReader() = default;
};

// The item names a caller may not see, as a component's gate names them.
class StatisticsHiddenItems {
 public:
  // `prefix`: every name that begins with the text; else the one name.
  virtual void hide(const char16_t* name, uint64_t nameLength, bool prefix) = 0;

 protected:
  ~StatisticsHiddenItems() = default;
};

// A component's judgement of who may see which of its items (say, those of things a caller may
// not list), asked once for each listing of its items for administration.
class StatisticsItemGate {
 public:
  // Names what the caller of ctx may not see; a nonzero status refuses the listing.
  virtual Status hiddenItems(CompRef* ref, CallCtx* ctx, StatisticsHiddenItems* hidden) = 0;

 protected:
  ~StatisticsItemGate() = default;
};

// The statistics entries of a component's server services, in their slot order. An item name is
// unique within its component and category: a second one is refused with HQ_E_RUX_ITEM_EXISTS.
class RuxStatistics {
 public:
  virtual Status addItem(CompRef* ref, CallCtx* ctx, const char16_t* category, uint32_t categoryLength,
                         StatisticsItem* item) = 0;                                             // 0
  // count adjacent items from first.
  virtual Status addItems(CompRef* ref, CallCtx* ctx, const char16_t* category, uint32_t categoryLength,
                          uint32_t count, StatisticsItem* first) = 0;                           // 1
  // The component's category held by the caller alone: readers of its items wait until it is
  // let go, so a change of several of its values is seen whole. A holder takes no other
  // category's lock. A service that cannot lock answers HQ_E_NOT_SUPPORTED.
  virtual Status lockCategory(CompRef* /*ref*/, CallCtx* /*ctx*/, const char16_t* /*category*/,
                              uint32_t /*categoryLength*/) {                                    // 2
    return HQ_E_NOT_SUPPORTED;
  }
  virtual void unlockCategory(CompRef* /*ref*/, CallCtx* /*ctx*/, const char16_t* /*category*/,
                              uint32_t /*categoryLength*/) {}                                  // 3
  virtual Status removeItem(CompRef* ref, CallCtx* ctx, const char16_t* category, uint32_t categoryLength,
                            const char16_t* name, uint64_t nameLength) = 0;                     // 4
  // For administration: the component's items of `category` (of every category when it is null),
  // read now, ordered by category and name. A service that only collects items does not read.
  virtual Status listItems(CompRef* /*ref*/, CallCtx* /*ctx*/, const char16_t* /*category*/,
                           uint32_t /*categoryLength*/, StatisticsReader* /*reader*/) {
    return HQ_E_NOT_SUPPORTED;
  }
  // One item read now; HQ_E_RUX_ITEM_NOT_FOUND when the component has none of that name.
  virtual Status readItem(CompRef* /*ref*/, CallCtx* /*ctx*/, const char16_t* /*category*/,
                          uint32_t /*categoryLength*/, const char16_t* /*name*/, uint64_t /*nameLength*/,
                          StatisticsReader* /*reader*/) {
    return HQ_E_NOT_SUPPORTED;
  }
  // The component's gate for the listings of its items (null: every caller sees all of them),
  // until its reference ends. The gate must outlive the component.
  virtual void setItemGate(CompRef* /*ref*/, StatisticsItemGate* /*gate*/) {}

 protected:
  ~RuxStatistics() = default;
};

}  // namespace hq
