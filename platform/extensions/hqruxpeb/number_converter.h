// Decimal numbers of the server runtime, read from and written to UTF-16 text.
#pragma once

#include "hq/hqruxpeb.h"

namespace hq {

class ServerDecimalConverter final : public ServerNumberConverter {
 public:
  Status parse(const char16_t* text, uint32_t length, uint32_t flags, uint32_t* value) override;
  Status format(uint32_t value, char16_t* buffer, uint32_t capacity, uint32_t flags,
                uint32_t* length) override;
};

}  // namespace hq
