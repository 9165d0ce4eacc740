// Secrets (passwords from a client, the metadata server or a login file) do not outlive their use
// in freed memory: the stores are ones the compiler cannot leave out.
#pragma once

#include <string.h>

#include <string>

namespace hq::rux {

inline void wipeText(std::u16string& text) {
  explicit_bzero(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

}  // namespace hq::rux
