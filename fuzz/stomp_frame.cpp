// The STOMP frame reader against arbitrary broker bytes, fed whole and in pieces of a size the
// input chooses: both give the same frames and the same end. Every frame stays within the bounds,
// and written out again it reads back the same; an error is kept.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_pool.h"
#include "platform/mqi/stomp/stomp_frame.h"

using hq::fuzzing::require;
using hq::mqi::StompFrame;
using hq::mqi::StompFrameReader;

namespace {

bool escapes(const StompFrame& frame) { return frame.command != "CONNECT" && frame.command != "CONNECTED"; }

void checkRoundTrip(const StompFrame& frame) {
  require(frame.headers.size() <= hq::mqi::kStompHeaderCount);
  require(frame.body.size() <= hq::mqi::kStompBodyBytes);
  StompFrame copy = frame;
  // The writer adds its own content-length; a frame read without one has a body free of NUL.
  std::erase_if(copy.headers, [](const auto& header) { return header.first == "content-length"; });
  std::string bytes;
  if (!encodeStompFrame(copy, &bytes)) return;  // a value no escape carries (or CONNECT's line end)
  // Escapes and the added content-length may take a head that was within the bounds beyond them.
  if (copy.headers.size() + 1 > hq::mqi::kStompHeaderCount ||
      bytes.size() - copy.body.size() - 1 > hq::mqi::kStompHeadBytes)
    return;
  StompFrameReader again;
  again.feed(bytes);
  StompFrame read;
  std::string error;
  require(again.next(&read, &error) == StompFrameReader::Result::kFrame);
  require(read.command == copy.command && read.body == copy.body);
  require(read.headers.size() == copy.headers.size() + 1);
  for (size_t i = 0; i < copy.headers.size(); ++i) {
    if (!escapes(copy) && copy.headers[i].first.find(':') != std::string::npos) continue;
    require(read.headers[i] == copy.headers[i]);
  }
}

}  // namespace

namespace {

struct Reading {
  std::vector<StompFrame> frames;
  bool failed = false;
};

// Feeds the input in pieces of `piece` bytes, taking every frame after each.
Reading readInPieces(std::string_view input, size_t piece) {
  Reading reading;
  StompFrameReader reader;
  for (size_t at = 0; at < input.size() && !reading.failed; at += piece) {
    reader.feed(input.substr(at, piece));
    StompFrame frame;
    std::string error;
    StompFrameReader::Result result;
    while ((result = reader.next(&frame, &error)) == StompFrameReader::Result::kFrame)
      reading.frames.push_back(std::move(frame));
    if (result == StompFrameReader::Result::kError) {
      require(!error.empty());
      std::string again;
      require(reader.next(&frame, &again) == StompFrameReader::Result::kError);
      reading.failed = true;
    }
  }
  return reading;
}

bool same(const StompFrame& a, const StompFrame& b) {
  return a.command == b.command && a.headers == b.headers && a.body == b.body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  Reading whole = readInPieces(input, input.size() + 1);
  for (const StompFrame& frame : whole.frames) checkRoundTrip(frame);
  Reading pieces = readInPieces(input, size_t(data[0]) + 1);
  require(pieces.failed == whole.failed && pieces.frames.size() == whole.frames.size());
  for (size_t i = 0; i < whole.frames.size(); ++i) require(same(pieces.frames[i], whole.frames[i]));
  return 0;
}
