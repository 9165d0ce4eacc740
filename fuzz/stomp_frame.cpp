// The STOMP frame reader against arbitrary broker bytes, fed in two pieces at a point the input
// chooses. Every frame it gives stays within the bounds, and written out again it reads back the
// same; an error is kept.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t split = std::min<size_t>(data[0], input.size());
  StompFrameReader reader;
  reader.feed(input.substr(0, split));
  StompFrame frame;
  std::string error;
  bool fedAll = false;
  for (int frames = 0; frames < 64; ++frames) {
    StompFrameReader::Result result = reader.next(&frame, &error);
    if (result == StompFrameReader::Result::kFrame) {
      checkRoundTrip(frame);
      continue;
    }
    if (result == StompFrameReader::Result::kError) {
      require(!error.empty());
      std::string again;
      require(reader.next(&frame, &again) == StompFrameReader::Result::kError);
      return 0;
    }
    if (fedAll) return 0;
    reader.feed(input.substr(split));
    fedAll = true;
  }
  return 0;
}
