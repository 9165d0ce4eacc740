// STOMP 1.2 frames: what the JMS transport writes to its broker and reads back from it. The reader
// takes outside bytes, so everything it keeps is bounded before it is kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hq::mqi {

struct StompFrame {
  std::string command;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of the header, as STOMP 1.2 reads repeated headers; null when absent.
  const std::string* header(std::string_view name) const;
};

// Bounds of a frame read from the broker: the command and headers together, the number of
// headers, and the body.
inline constexpr size_t kStompHeadBytes = 64 * 1024;
inline constexpr size_t kStompHeaderCount = 128;
inline constexpr size_t kStompBodyBytes = 4 * 1024 * 1024 + 1024;

// The frame's bytes with a content-length header after the given ones. Header names and values
// are escaped, but for CONNECT, whose values STOMP 1.2 takes as they stand. False (nothing
// written) for a command that is empty or not one line, or a header holding NUL (or, in CONNECT,
// a line end), which no escape carries.
bool encodeStompFrame(const StompFrame& frame, std::string* bytes);

// Reads frames from the bytes fed to it. Each byte is looked at once however the bytes are cut:
// a head dripped byte by byte costs no more than one that comes whole.
class StompFrameReader {
 public:
  enum class Result { kFrame, kMore, kError };

  void feed(std::string_view bytes) { buffer_.append(bytes); }

  // The next whole frame; kMore until its bytes are all fed. The line ends broker heart-beats
  // send between frames are skipped. kError (with *error) for bytes that are no frame or exceed
  // a bound; the reader then stays in error.
  Result next(StompFrame* frame, std::string* error);

 private:
  Result fail(std::string why, std::string* error);
  // Starts the next frame past the heart-beats; false when only heart-beats are buffered.
  bool startFrame();
  // Takes the head's lines as far as they have come: kFrame once the empty line that ends it is
  // read.
  Result readHead(std::string* error);
  Result takeHeadLine(std::string_view line, std::string* error);
  // The body, once the head is read: kFrame when it is whole (into *frame).
  Result readBody(StompFrame* frame, std::string* error);

  std::string buffer_;
  std::string error_;
  size_t taken_ = 0;       // the bytes before this belong to frames already read
  bool inFrame_ = false;   // a frame begins at taken_
  bool inBody_ = false;    // its head is read, its body begins at taken_
  size_t searched_ = 0;    // where the search for the current line's end or the body's NUL goes on
  size_t headBytes_ = 0;   // the bytes of the head read so far
  StompFrame read_;        // the frame as far as it is read
};
}  // namespace hq::mqi
