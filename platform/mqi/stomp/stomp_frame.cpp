#include "platform/mqi/stomp/stomp_frame.h"

#include <charconv>

namespace hq::mqi {
namespace {

bool takesEscapes(std::string_view command) { return command != "CONNECT" && command != "CONNECTED"; }

bool escape(std::string_view text, bool escaped, std::string* out) {
  for (char c : text) {
    if (c == '\0') return false;
    if (!escaped) {
      if (c == '\n' || c == '\r') return false;
      *out += c;
      continue;
    }
    switch (c) {
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case ':': *out += "\\c"; break;
      default: *out += c;
    }
  }
  return true;
}

bool unescape(std::string_view text, bool escaped, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\\' || !escaped) {
      *out += c;
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\': *out += '\\'; break;
      case 'n': *out += '\n'; break;
      case 'r': *out += '\r'; break;
      case 'c': *out += ':'; break;
      default: return false;  // STOMP 1.2 makes every other escape an error
    }
  }
  return true;
}

// The line from pos up to its end (LF, or CR LF), and where the next begins; false when the
// line has not ended yet.
bool lineAt(std::string_view bytes, size_t pos, std::string_view* line, size_t* next) {
  size_t end = bytes.find('\n', pos);
  if (end == std::string_view::npos) return false;
  *next = end + 1;
  if (end > pos && bytes[end - 1] == '\r') --end;
  *line = bytes.substr(pos, end - pos);
  return true;
}

}  // namespace

const std::string* StompFrame::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return &value;
  return nullptr;
}

bool encodeStompFrame(const StompFrame& frame, std::string* bytes) {
  if (frame.command.empty() || frame.command.find_first_of(std::string_view("\r\n\0:", 4)) != std::string::npos)
    return false;
  bool escaped = takesEscapes(frame.command);
  std::string out = frame.command + "\n";
  for (const auto& [name, value] : frame.headers) {
    if (!escape(name, escaped, &out)) return false;
    out += ':';
    if (!escape(value, escaped, &out)) return false;
    out += '\n';
  }
  out += "content-length:" + std::to_string(frame.body.size()) + "\n\n";
  out += frame.body;
  out += '\0';
  *bytes = std::move(out);
  return true;
}

StompFrameReader::Result StompFrameReader::fail(std::string why, std::string* error) {
  error_ = std::move(why);
  buffer_.clear();
  *error = error_;
  return Result::kError;
}

StompFrameReader::Result StompFrameReader::next(StompFrame* frame, std::string* error) {
  if (!error_.empty()) {
    *error = error_;
    return Result::kError;
  }
  std::string_view bytes = buffer_;
  size_t start = bytes.find_first_not_of("\r\n");
  if (start == std::string_view::npos) {
    buffer_.clear();
    return Result::kMore;
  }
  // The head: the command, the headers and the empty line that ends them.
  std::string_view line;
  size_t pos = start;
  size_t next = 0;
  StompFrame read;
  bool escaped = true;
  for (bool first = true;; first = false) {
    if (!lineAt(bytes, pos, &line, &next)) {
      if (bytes.size() - start > kStompHeadBytes) return fail("a frame's head exceeds 64 KiB", error);
      return Result::kMore;
    }
    if (next - start > kStompHeadBytes) return fail("a frame's head exceeds 64 KiB", error);
    pos = next;
    if (first) {
      if (line.empty() || line.find('\0') != std::string_view::npos) return fail("a frame has no command", error);
      read.command = line;
      escaped = takesEscapes(read.command);
      continue;
    }
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return fail("a header line has no colon", error);
    if (read.headers.size() == kStompHeaderCount) return fail("a frame has more than 128 headers", error);
    std::string name, value;
    if (!unescape(line.substr(0, colon), escaped, &name) || !unescape(line.substr(colon + 1), escaped, &value))
      return fail("a header holds an escape STOMP 1.2 does not define", error);
    read.headers.emplace_back(std::move(name), std::move(value));
  }
  // The body: content-length octets and a NUL, else everything up to the first NUL.
  size_t bodyEnd = 0;
  if (const std::string* length = read.header("content-length")) {
    size_t count = 0;
    auto [end, failed] = std::from_chars(length->data(), length->data() + length->size(), count);
    if (failed != std::errc() || end != length->data() + length->size() || length->empty())
      return fail("a content-length is not a number", error);
    if (count > kStompBodyBytes) return fail("a frame's body exceeds its bound", error);
    if (bytes.size() - pos <= count) return Result::kMore;
    if (bytes[pos + count] != '\0') return fail("a body is not followed by NUL", error);
    bodyEnd = pos + count;
  } else {
    bodyEnd = bytes.find('\0', pos);
    if (bodyEnd == std::string_view::npos) {
      if (bytes.size() - pos > kStompBodyBytes) return fail("a frame's body exceeds its bound", error);
      return Result::kMore;
    }
    if (bodyEnd - pos > kStompBodyBytes) return fail("a frame's body exceeds its bound", error);
  }
  read.body.assign(bytes.substr(pos, bodyEnd - pos));
  buffer_.erase(0, bodyEnd + 1);
  *frame = std::move(read);
  return Result::kFrame;
}

}  // namespace hq::mqi
