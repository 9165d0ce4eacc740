// Streams opened through the kernel by an extension name (a file reader, for one).
#pragma once

#include <cstdint>

#include "hq/status.h"

namespace hq {

struct StreamOpenSpec {
  const char16_t* extensionName;
  uint32_t extensionNameLength;
  const void* parameters;  // the extension's own parameter record
  uint64_t reserved;
};

struct CountedText {
  char16_t* text;
  uint64_t length;
};

class Stream {
 public:
  virtual ~Stream() = default;
  virtual void release() = 0;                                       // slot 2
  // Reads the next line into line (UTF-16, the stream's own storage, valid until the next read);
  // HQ_E_NO_MORE at the end.
  virtual Status readLine(CountedText* line, uint32_t hint) = 0;    // slot 5
};

}  // namespace hq
