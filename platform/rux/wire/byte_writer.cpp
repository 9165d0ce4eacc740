/*
 * Appends fields to the caller's vector, least significant byte first, so that ByteReader gets the
 * same values back on a host of either byte order.
 */
#include "platform/rux/wire/byte_writer.h"

#include <cstring>

#include "platform/rux/wire/wire_limits.h"

namespace hq::wire {

// With width 2, 0x1234 is appended as 34 12; bits above the width are dropped.
void ByteWriter::put(uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out_->push_back(uint8_t(value >> (8 * i)));
}

void ByteWriter::f64(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  u64(bits);
}

void ByteWriter::uuid(const RuxUuid& value) {
  out_->insert(out_->end(), value.bytes, value.bytes + sizeof value.bytes);
}

void ByteWriter::text(const std::u16string& value) {
  u32(uint32_t(value.size()));
  for (char16_t unit : value) u16(unit);
}

void ByteWriter::text(const std::optional<std::u16string>& value) {
  if (!value) return u32(kNullCount);
  text(*value);
}

}  // namespace hq::wire
