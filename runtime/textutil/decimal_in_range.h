// A bounded number read from outside text (a setting, an option, a field of another program's
// output). Header-only and free of the runtime's own headers, so that any library may use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hq {

// Decimal digits and nothing else, at most `longest` of them (at most 19, so the value cannot
// wrap), within [least, most]. False, with *value untouched, otherwise.
inline bool hqDecimalInRange(std::string_view text, size_t longest, uint64_t least, uint64_t most,
                             uint64_t* value) {
  if (text.empty() || text.size() > longest || longest > 19) return false;
  uint64_t read = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    read = read * 10 + uint64_t(c - '0');
  }
  if (read < least || read > most) return false;
  *value = read;
  return true;
}

}  // namespace hq
