// Writing little-endian fields of a body to be sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hq/rux_data.h"

namespace hq::wire {

class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>* out) : out_(out) {}

  void u8(uint8_t value) { out_->push_back(value); }
  void u16(uint16_t value) { put(value, 2); }
  void u32(uint32_t value) { put(value, 4); }
  void u64(uint64_t value) { put(value, 8); }
  void f64(double value);
  void uuid(const RuxUuid& value);
  // A text: u32 unit count (kNullCount for none), then UTF-16LE units. The caller keeps texts
  // shorter than kNullCount units (the frame bound is far below).
  void text(const std::optional<std::u16string>& value);
  void text(const std::u16string& value);

 private:
  void put(uint64_t value, int width);

  std::vector<uint8_t>* out_;
};

}  // namespace hq::wire
