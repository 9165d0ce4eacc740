/*
 * Decodes fields and texts from a received body with one cursor that moves forward while the count
 * of bytes left goes down. Fixed-width reads end in take, which copies the whole field and
 * advances, or fails and leaves cursor and output as they were. Multi-byte integers are put
 * together from their bytes, so the result does not depend on the host's byte order.
 */
#include "platform/rux/wire/byte_reader.h"

#include <cstring>

#include "platform/rux/wire/wire_limits.h"

namespace hq::wire {

namespace {

// Starts at the last byte, so the most significant goes in first: the bytes 34 12 give 0x12, then
// 0x1200 | 0x34 = 0x1234. The width is at most 8.
uint64_t littleEndian(const uint8_t* bytes, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

}  // namespace

Status ByteReader::take(void* out, size_t count) {
  if (count > left_) return HQ_E_RUX_BAD_FRAME;
  std::memcpy(out, data_, count);
  data_ += count;
  left_ -= count;
  return HQ_OK;
}

Status ByteReader::u8(uint8_t* out) { return take(out, 1); }

Status ByteReader::u16(uint16_t* out) {
  uint8_t bytes[2];
  Status status = take(bytes, sizeof bytes);
  if (status == HQ_OK) *out = uint16_t(littleEndian(bytes, sizeof bytes));
  return status;
}

Status ByteReader::u32(uint32_t* out) {
  uint8_t bytes[4];
  Status status = take(bytes, sizeof bytes);
  if (status == HQ_OK) *out = uint32_t(littleEndian(bytes, sizeof bytes));
  return status;
}

Status ByteReader::u64(uint64_t* out) {
  uint8_t bytes[8];
  Status status = take(bytes, sizeof bytes);
  if (status == HQ_OK) *out = littleEndian(bytes, sizeof bytes);
  return status;
}

Status ByteReader::f64(double* out) {
  uint64_t bits = 0;
  Status status = u64(&bits);
  if (status == HQ_OK) std::memcpy(out, &bits, sizeof bits);
  return status;
}

Status ByteReader::uuid(RuxUuid* out) { return take(out->bytes, sizeof out->bytes); }

// A count of zero gives a present, empty text, distinct from none. The doubling is done in 64
// bits, so 0x80000000 units cannot wrap to zero bytes and pass the check.
Status ByteReader::text(std::optional<std::u16string>* out) {
  uint32_t units = 0;
  if (Status status = u32(&units); status != HQ_OK) return status;
  if (units == kNullCount) {
    out->reset();
    return HQ_OK;
  }
  // The count is checked against what is left before room is taken for it.
  if (uint64_t(units) * 2 > left_) return HQ_E_RUX_BAD_FRAME;
  // The check above covers the whole loop, so the units are read straight from data_ and left_ is
  // lowered once afterwards.
  std::u16string& text = out->emplace(units, u'\0');
  for (char16_t& unit : text) {
    unit = char16_t(littleEndian(data_, 2));
    data_ += 2;
  }
  left_ -= size_t(units) * 2;
  return HQ_OK;
}

Status ByteReader::presentText(std::u16string* out) {
  std::optional<std::u16string> text;
  if (Status status = this->text(&text); status != HQ_OK) return status;
  if (!text) return HQ_E_RUX_BAD_FRAME;
  *out = std::move(*text);
  return HQ_OK;
}

Status ByteReader::end() const { return left_ == 0 ? HQ_OK : HQ_E_RUX_BAD_FRAME; }

}  // namespace hq::wire
