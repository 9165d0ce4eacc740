// A GUID: a 32-bit field, two 16-bit fields and eight single bytes, the fields in the machine's
// byte order (the layout Windows and the wire forms of the object model use).
#pragma once

#include <cstdint>
#include <cstring>

namespace hq {

struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
static_assert(sizeof(Guid) == 16);

inline bool operator==(const Guid& a, const Guid& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace hq
