// Fuzz input read as UTF-16: whole units only, in the machine's byte order. An empty input gives
// an empty text (libFuzzer hands a null pointer then, which memcpy must never see).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace hq::fuzzing {

inline std::vector<char16_t> utf16Units(const uint8_t* data, size_t size) {
  std::vector<char16_t> units(size / 2);
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * sizeof(char16_t));
  return units;
}

}  // namespace hq::fuzzing
