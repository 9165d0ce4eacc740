// The remote-call frame decoder: the opening, the frame assembler fed in pieces, and the body
// decoder of each frame kind. Byte 0 picks the piece size and whether a password hello may be
// read; the rest is the stream a peer sends. Every body that decodes must encode back to the same
// bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_pool.h"
#include "platform/rux/wire/frame.h"
#include "platform/rux/wire/frame_bodies.h"

using hq::fuzzing::require;
namespace wire = hq::wire;

namespace {

template <typename Body, typename... Flag>
void decodeAndCompare(const std::vector<uint8_t>& body, Flag... passwordAllowed) {
  Body decoded;
  if (wire::decodeBody(body, passwordAllowed..., &decoded) != hq::HQ_OK) return;
  std::vector<uint8_t> again;
  require(wire::encodeBody(decoded, &again) == hq::HQ_OK);
  require(again == body);
}

void decodeFrame(const wire::Frame& frame, bool passwordAllowed) {
  switch (frame.kind) {
    case wire::kFrameHello: return decodeAndCompare<wire::Hello>(frame.body, passwordAllowed);
    case wire::kFrameWelcome: return decodeAndCompare<wire::Welcome>(frame.body);
    case wire::kFrameQuery: return decodeAndCompare<wire::Query>(frame.body);
    case wire::kFrameCall: return decodeAndCompare<wire::Call>(frame.body);
    case wire::kFrameReply: return decodeAndCompare<wire::Reply>(frame.body);
    case wire::kFrameAddRef:
    case wire::kFrameRelease: return decodeAndCompare<wire::RefCount>(frame.body);
    case wire::kFrameAdvise: return decodeAndCompare<wire::Advise>(frame.body);
    case wire::kFrameUnadvise: return decodeAndCompare<wire::Unadvise>(frame.body);
    case wire::kFrameEvent: return decodeAndCompare<wire::Event>(frame.body);
    case wire::kFrameGoodbye: return decodeAndCompare<wire::Goodbye>(frame.body);
    case wire::kFrameError: return decodeAndCompare<wire::ErrorBody>(frame.body);
    default: return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + wire::kOpeningSize) return 0;
  size_t step = 1 + (data[0] & 0x3F);
  bool passwordAllowed = data[0] & 0x40;
  std::vector<uint8_t> stream(data + 1, data + size);

  uint8_t major = 0, minor = 0;
  if (wire::readOpening(stream.data(), &major, &minor) != hq::HQ_OK) return 0;

  wire::FrameAssembler assembler(wire::kMaxFrameBodyBeforeWelcome);
  size_t at = wire::kOpeningSize;
  while (at < stream.size()) {
    size_t used = 0;
    hq::Status status =
        assembler.feed(stream.data() + at, std::min(step, stream.size() - at), &used);
    require(used <= step);
    if (status != hq::HQ_OK) {
      require(used <= wire::kFrameHeaderSize);
      return 0;
    }
    at += used;
    if (!assembler.ready()) continue;
    wire::Frame frame = assembler.take();
    require(frame.body.size() <= wire::kMaxFrameBodyBeforeWelcome);
    decodeFrame(frame, passwordAllowed);
  }
  return 0;
}
