// The remote-call protocol's opening and frames: the 12-byte header and an assembler that turns
// received bytes into whole frames, refusing a header before it takes room for the body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hq/status.h"
#include "platform/rux/wire/wire_limits.h"

namespace hq::wire {

enum FrameKind : uint8_t {
  kFrameHello = 1,
  kFrameWelcome = 2,
  kFrameQuery = 3,
  kFrameCall = 4,
  kFrameReply = 5,
  kFrameAddRef = 6,
  kFrameRelease = 7,
  kFrameAdvise = 8,
  kFrameUnadvise = 9,
  kFrameEvent = 10,
  kFrameGoodbye = 11,
  kFrameError = 12,
};
inline constexpr uint8_t kLastFrameKind = kFrameError;

struct Frame {
  uint8_t kind = 0;
  uint32_t requestId = 0;
  std::vector<uint8_t> body;
};

void writeOpening(std::vector<uint8_t>* out);
// HQ_E_RUX_NOT_REMOTE_CALL without the mark or with reserved bytes set; else HQ_OK and the
// peer's version. `bytes` holds kOpeningSize bytes.
Status readOpening(const uint8_t* bytes, uint8_t* major, uint8_t* minor);

// Appends the header and the body; HQ_E_INPUT_TOO_LONG for a body beyond kMaxFrameBody.
Status writeFrame(const Frame& frame, std::vector<uint8_t>* out);
// The same in two steps, so that a body is encoded in place after its header: beginFrame appends
// the header and answers where it starts, finishFrame sets the length of the body appended since.
size_t beginFrame(uint8_t kind, uint32_t requestId, std::vector<uint8_t>* out);
Status finishFrame(size_t start, std::vector<uint8_t>* out);

// Checks a 12-byte header: HQ_E_INPUT_TOO_LONG for a body beyond bodyLimit, HQ_E_RUX_FRAME_KIND
// for an unknown kind, HQ_E_RUX_BAD_FRAME for reserved bytes set.
Status readFrameHeader(const uint8_t* bytes, uint32_t bodyLimit, Frame* frame,
                       uint32_t* bodyLength);

// Collects received bytes into frames, one at a time.
class FrameAssembler {
 public:
  explicit FrameAssembler(uint32_t bodyLimit) : bodyLimit_(bodyLimit) {}

  // The bound for frames whose header is still to come (raised after the welcome).
  void setBodyLimit(uint32_t bodyLimit) { bodyLimit_ = bodyLimit; }

  // Takes bytes up to the end of the current frame; *used says how many. A refused header is
  // the status, and the assembler takes nothing more after it.
  Status feed(const uint8_t* bytes, size_t count, size_t* used);
  bool ready() const { return ready_; }
  // The frame once ready(); the assembler then starts on the next one.
  Frame take();

 private:
  uint32_t bodyLimit_;
  uint8_t header_[kFrameHeaderSize] = {};
  size_t headerHave_ = 0;
  uint32_t bodyLength_ = 0;
  Frame frame_;
  bool ready_ = false;
  Status failed_ = HQ_OK;
};

}  // namespace hq::wire
