// The server runtime's version numbers: a dotted version text ("2.0.0") as one number
// (major x 1,000,000 + minor x 1,000 + patch) and back.
#pragma once

#include <cstdint>

#include "hq/status.h"

namespace hq {

class VersionNumberConverter {
 public:
  virtual Status parse(const char16_t* text, uint64_t length, uint32_t flags, uint32_t* number) = 0;
  // Writes at most capacity units (no terminator); *length receives the units written.
  virtual Status format(uint32_t number, char16_t* buffer, uint64_t capacity, uint64_t* length,
                        uint32_t flags) = 0;

 protected:
  ~VersionNumberConverter() = default;
};

}  // namespace hq
