// Names the runtime reads from settings and bind texts compare without regard to the case of the
// ASCII letters only, as the words they name are ASCII.
#pragma once

#include <string_view>

namespace hq::rux {

inline char16_t lowerAscii(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? unit + (u'a' - u'A') : unit; }

inline bool sameAsciiCaseless(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

}  // namespace hq::rux
