/*
 * Writes STOMP frames as bytes and cuts fed bytes back into frames. The reader is a state machine
 * over one buffer: next skips line ends between frames, takes the head line by line, then the
 * body, and each stage can stop with kMore and go on from the same place at the following call.
 * Positions in buffer_ carry that progress, so a caller feeds more bytes and calls next again
 * until it gets a frame. An error empties the buffer and is kept, as the bytes after it have no
 * known frame start.
 */
#include "platform/mqi/stomp/stomp_frame.h"

#include <charconv>

namespace hq::mqi {
namespace {

// Writing and reading both ask this, so a password with a colon goes out in CONNECT as it stands,
// while in other frames the colon becomes \c.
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
    // A backslash as the last character has nothing to escape and is refused, before text[i] would
    // read past the end.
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

}  // namespace

const std::string* StompFrame::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return &value;
  return nullptr;
}

bool encodeStompFrame(const StompFrame& frame, std::string* bytes) {
  // The length is given because the set holds a NUL, at which a plain literal would end.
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
  // Counts the body's octets, so a body may hold NULs without being cut at the first.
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

bool StompFrameReader::startFrame() {
  size_t start = buffer_.find_first_not_of("\r\n", taken_);
  if (start == std::string::npos) {
    buffer_.clear();
    taken_ = 0;
    return false;
  }
  // What earlier frames took goes once it outweighs what is left, so each byte moves at most
  // once on average.
  if (start >= buffer_.size() - start) {
    // With 100 bytes buffered and start at 60, the 40 left are moved down; with start at 40, the
    // 60 left stay where they are and taken_ points at them.
    buffer_.erase(0, start);
    start = 0;
  }
  taken_ = searched_ = start;
  headBytes_ = 0;
  inFrame_ = true;
  inBody_ = false;
  read_ = StompFrame{};
  return true;
}

StompFrameReader::Result StompFrameReader::takeHeadLine(std::string_view line, std::string* error) {
  if (read_.command.empty()) {
    if (line.empty() || line.find('\0') != std::string_view::npos) return fail("a frame has no command", error);
    read_.command = line;
    return Result::kMore;
  }
  if (line.empty()) return Result::kFrame;
  // The first colon ends the name, so a raw colon in the value is kept.
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return fail("a header line has no colon", error);
  if (read_.headers.size() == kStompHeaderCount) return fail("a frame has more than 128 headers", error);
  bool escaped = takesEscapes(read_.command);
  std::string name, value;
  if (!unescape(line.substr(0, colon), escaped, &name) || !unescape(line.substr(colon + 1), escaped, &value))
    return fail("a header holds an escape STOMP 1.2 does not define", error);
  read_.headers.emplace_back(std::move(name), std::move(value));
  return Result::kMore;
}

StompFrameReader::Result StompFrameReader::readHead(std::string* error) {
  for (;;) {
    size_t end = buffer_.find('\n', searched_);
    size_t lineEnd = end == std::string::npos ? buffer_.size() : end + 1;
    // Tested on the unfinished line too, so a head without a line end is refused once it passes
    // the bound instead of growing the buffer.
    if (headBytes_ + (lineEnd - taken_) > kStompHeadBytes) return fail("a frame's head exceeds 64 KiB", error);
    if (end == std::string::npos) {
      searched_ = buffer_.size();
      return Result::kMore;
    }
    std::string_view line(buffer_.data() + taken_, end - taken_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    headBytes_ += lineEnd - taken_;
    taken_ = searched_ = lineEnd;
    Result result = takeHeadLine(line, error);
    if (result != Result::kMore) return result;
  }
}

StompFrameReader::Result StompFrameReader::readBody(StompFrame* frame, std::string* error) {
  // content-length octets and a NUL, else everything up to the first NUL.
  size_t bodyEnd = 0;
  if (const std::string* length = read_.header("content-length")) {
    size_t count = 0;
    auto [end, failed] = std::from_chars(length->data(), length->data() + length->size(), count);
    if (failed != std::errc() || end != length->data() + length->size() || length->empty())
      return fail("a content-length is not a number", error);
    // Checked before waiting for the body, so an oversized length is refused at once and taken_ +
    // count cannot overflow.
    if (count > kStompBodyBytes) return fail("a frame's body exceeds its bound", error);
    // The body needs its NUL as well: a length of 5 waits until 6 bytes are there.
    if (buffer_.size() - taken_ <= count) return Result::kMore;
    if (buffer_[taken_ + count] != '\0') return fail("a body is not followed by NUL", error);
    bodyEnd = taken_ + count;
  } else {
    bodyEnd = buffer_.find('\0', searched_);
    if (bodyEnd == std::string::npos) {
      searched_ = buffer_.size();
      if (buffer_.size() - taken_ > kStompBodyBytes) return fail("a frame's body exceeds its bound", error);
      return Result::kMore;
    }
    if (bodyEnd - taken_ > kStompBodyBytes) return fail("a frame's body exceeds its bound", error);
  }
  read_.body.assign(buffer_, taken_, bodyEnd - taken_);
  taken_ = bodyEnd + 1;
  inFrame_ = false;
  *frame = std::move(read_);
  return Result::kFrame;
}

StompFrameReader::Result StompFrameReader::next(StompFrame* frame, std::string* error) {
  if (!error_.empty()) {
    *error = error_;
    return Result::kError;
  }
  if (!inFrame_ && !startFrame()) return Result::kMore;
  if (!inBody_) {
    // kFrame here means that the head alone is complete; the body is still to be read.
    Result head = readHead(error);
    if (head != Result::kFrame) return head;
    inBody_ = true;
  }
  return readBody(frame, error);
}

}  // namespace hq::mqi
