/*
 * Opens a file by its UTF-16 path and wraps the descriptor in a FileStream, which hands out lines
 * from its LineReader.
 */
#include "platform/extensions/hqfileio/file_stream.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "platform/extensions/hqfileio/utf8_text.h"

namespace hq::fileio {

Status FileStream::readLine(CountedText* line, uint32_t) {
  if (!line) return HQ_E_INVALID_ARG;
  Status status = reader_.next(line_);
  // The text points into line_, so the next readLine or release() ends its life.
  line->text = status ? nullptr : line_.data();
  line->length = status ? 0 : line_.size();
  return status;
}

Status openFileStream(std::u16string_view path, std::unique_ptr<Stream, void (*)(Stream*)>& out,
                      const char** reason) {
  std::string bytes;
  *reason = "the name is not valid text";
  // An embedded NUL would cut the name short: "a\0b" would open "a".
  if (path.empty() || !utf8FromUtf16(path, bytes) || bytes.find('\0') != std::string::npos)
    return HQ_E_FILE_OPEN;
  int fd = open(bytes.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *reason = strerror(errno);
    return HQ_E_FILE_OPEN;
  }
  out.reset(new FileStream(fd));
  return 0;
}

}  // namespace hq::fileio
