// Bridge packets as the tests write them: byte vectors, joined from their parts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace bridgeclient {

using Bytes = std::vector<uint8_t>;

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace bridgeclient
