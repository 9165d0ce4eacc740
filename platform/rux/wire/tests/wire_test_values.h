// Values and helpers the wire tests share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hq/rux_data.h"
#include "platform/rux/wire/call_value.h"

namespace hq::wire::testing {

// Counts up from `first`, so uuidOf(0x10) holds 0x10 to 0x1F and a byte in the wrong place shows
// in a comparison.
inline RuxUuid uuidOf(uint8_t first) {
  RuxUuid uuid{};
  for (uint8_t i = 0; i < 16; ++i) uuid.bytes[i] = uint8_t(first + i);
  return uuid;
}

// Keeps the low eight bits of each value.
inline std::vector<uint8_t> bytesOf(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int value : values) bytes.push_back(uint8_t(value));
  return bytes;
}

inline CallValue value(uint32_t kind, WireData data) { return CallValue{kind, std::move(data)}; }

// An empty list still gives an engaged optional, distinct from std::nullopt.
inline std::optional<WireElements> texts(std::vector<std::u16string> list) {
  return WireElements{std::move(list)};
}

}  // namespace hq::wire::testing
