// Secrets read from the metadata server do not outlive their use in freed memory.
#pragma once

#include <string.h>

#include <string>

namespace hq::rux {

inline void wipeText(std::u16string& text) {
  explicit_bzero(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

}  // namespace hq::rux
