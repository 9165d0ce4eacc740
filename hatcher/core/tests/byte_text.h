// Bytes as the tests write a packet's: each value one byte of a string.
#pragma once

#include <initializer_list>
#include <string>

namespace hq::testing {

inline std::string bytes(std::initializer_list<int> values) {
  std::string text;
  for (int value : values) text.push_back(char(value));
  return text;
}

}  // namespace hq::testing
