// hqfileio: text files read line by line as UTF-16, through the kernel's stream open or directly.
//
// Files are UTF-8, with or without a byte-order mark; lines end in LF or CRLF. Every read gives one
// whole line without its line end, whatever its length.
#pragma once

#include <cstdint>

#include "hq/extension.h"
#include "hq/stream.h"

namespace hq {

class StatusSink;

// The parameter record of a stream open request naming "hqfileio".
struct FileStreamParams {
  const char16_t* path;
  uint32_t pathLength;  // units
  uint32_t reserved1;
  uint64_t reserved2;
};

// What lib hqfileio's entry returns.
class FileIoExtension : public ExtModuleHeader {
 public:
  // Opens the file that parameters (a FileStreamParams) names for reading. Null when it cannot be
  // opened; the reason is posted to sink (severity 4) when one is given.
  virtual Stream* openStream(const void* parameters, StatusSink* sink) = 0;

 protected:
  ~FileIoExtension() = default;
};

}  // namespace hq
