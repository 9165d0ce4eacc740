// An item's value read through its value pointer, with copies of its texts, so that readers are
// served after the statistics service's lock is released.
#pragma once

#include <cstdint>
#include <string>

#include "hq/rux_statistics.h"

namespace hq::rux {

// The longest text value read; a text without a terminator before it is shown cut there.
inline constexpr uint64_t kItemTextMax = 4096;

struct ItemValue {
  std::u16string category;
  std::u16string name;
  uint32_t descriptionId = 0;
  uint8_t flagA = 0;
  uint8_t flagB = 0;
  uint32_t kind = 0;
  bool boolean = false;
  double time = 0;  // also the seconds of HQ_ITEM_SECONDS
  int64_t count = 0;
  bool hasText = false;
  std::u16string text;

  // Refers to this value's texts.
  StatisticsReading reading() const;
};

bool knownItemKind(uint32_t kind);

// Reads the item now. The value cells are loaded atomically: their owners change them while
// readers look. Throws std::bad_alloc when a copy cannot be made.
ItemValue readItemValue(const StatisticsItem& item, const std::u16string& category,
                        const std::u16string& name);

}  // namespace hq::rux
