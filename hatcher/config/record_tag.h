// What every tagged record of the Server Hatcher starts with, and the atomic cell its records use.
#pragma once

#include <atomic>
#include <cstdint>

namespace hq {

// The tag "nevo", first field of every tagged record.
inline constexpr uint32_t SHTC_RECORD_TAG = uint32_t('n') | uint32_t('e') << 8 |
                                            uint32_t('v') << 16 | uint32_t('o') << 24;

// Kind word of every atomic cell.
inline constexpr uint64_t SHTC_ATOMIC_CELL_KIND = 3157;

// A 64-bit value touched only atomically, followed by its kind word.
struct AtomicCell {
  std::atomic<uint64_t> value{0};
  uint64_t kind = SHTC_ATOMIC_CELL_KIND;
};

}  // namespace hq
