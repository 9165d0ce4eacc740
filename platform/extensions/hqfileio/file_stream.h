// FileStream: the Stream that hqfileio hands out for one open file.
#pragma once

#include <memory>
#include <string>

#include "hq/stream.h"
#include "platform/extensions/hqfileio/line_reader.h"

namespace hq::fileio {

class FileStream final : public Stream {
 public:
  explicit FileStream(int fd) : reader_(fd) {}
  void release() override { delete this; }
  // hint (the caller's expected line size) does not bound the line: lines come back whole.
  Status readLine(CountedText* line, uint32_t hint) override;

 private:
  LineReader reader_;
  std::u16string line_;
};

// Opens path for reading. 0 with the stream in out, or HQ_E_FILE_OPEN with the system's reason in
// reason (static text).
Status openFileStream(std::u16string_view path, std::unique_ptr<Stream, void (*)(Stream*)>& out,
                      const char** reason);

}  // namespace hq::fileio
