// Reading little-endian fields from a received body. Every read checks the bytes left first, so a
// body that ends inside a field is refused and nothing is read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq::wire {

class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), left_(size) {}

  size_t left() const { return left_; }

  // HQ_E_RUX_BAD_FRAME when fewer bytes are left than the field takes.
  Status u8(uint8_t* out);
  Status u16(uint16_t* out);
  Status u32(uint32_t* out);
  Status u64(uint64_t* out);
  Status f64(double* out);
  Status uuid(RuxUuid* out);
  // A text: u32 unit count (kNullCount: none), then UTF-16LE units.
  Status text(std::optional<std::u16string>* out);
  // A text that must be present.
  Status presentText(std::u16string* out);
  // HQ_E_RUX_BAD_FRAME unless the body was used up exactly.
  Status end() const;

 private:
  Status take(void* out, size_t count);

  const uint8_t* data_;
  size_t left_;
};

}  // namespace hq::wire
