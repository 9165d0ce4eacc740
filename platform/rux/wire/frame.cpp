/*
 * Builds and parses the protocol's opening and its frames. Outgoing frames are appended to a
 * shared vector: the header goes first with a length of zero, the body follows, and the length is
 * filled in last. Incoming bytes pass through FrameAssembler, which gathers a header, has
 * readFrameHeader judge it, and then collects the body. Its caller alternates feed and take,
 * because a finished frame blocks further input until it is taken.
 */
#include "platform/rux/wire/frame.h"

#include <algorithm>
#include <cstring>

#include "platform/rux/wire/byte_reader.h"
#include "platform/rux/wire/byte_writer.h"

namespace hq::wire {

void writeOpening(std::vector<uint8_t>* out) {
  out->insert(out->end(), kOpeningMark, kOpeningMark + sizeof kOpeningMark);
  out->insert(out->end(), {kVersionMajor, kVersionMinor, 0, 0});
}

// The version is reported, not judged; that is left to the caller.
Status readOpening(const uint8_t* bytes, uint8_t* major, uint8_t* minor) {
  if (std::memcmp(bytes, kOpeningMark, sizeof kOpeningMark) != 0 || bytes[6] != 0 || bytes[7] != 0)
    return HQ_E_RUX_NOT_REMOTE_CALL;
  *major = bytes[4];
  *minor = bytes[5];
  return HQ_OK;
}

Status writeFrame(const Frame& frame, std::vector<uint8_t>* out) {
  size_t start = beginFrame(frame.kind, frame.requestId, out);
  out->insert(out->end(), frame.body.begin(), frame.body.end());
  return finishFrame(start, out);
}

// The fields take 4 + 1 + 1 + 2 + 4 = 12 bytes, in the order readFrameHeader reads them. The
// answer is an offset, not a pointer, so it stays valid when the vector reallocates.
size_t beginFrame(uint8_t kind, uint32_t requestId, std::vector<uint8_t>* out) {
  size_t start = out->size();
  ByteWriter header(out);
  header.u32(0);
  header.u8(kind);
  header.u8(0);
  header.u16(0);
  header.u32(requestId);
  return start;
}

// Everything after the header counts as body, so nothing else may be appended in between. With
// start 5 and a size of 317 the length is 317 - 5 - 12 = 300, stored as 2c 01 00 00. A body too
// long is cut off with its header, and frames before it stay.
Status finishFrame(size_t start, std::vector<uint8_t>* out) {
  size_t length = out->size() - start - kFrameHeaderSize;
  if (length > kMaxFrameBody) {
    out->resize(start);
    return HQ_E_INPUT_TOO_LONG;
  }
  for (int i = 0; i < 4; ++i) (*out)[start + i] = uint8_t(length >> (8 * i));
  return HQ_OK;
}

Status readFrameHeader(const uint8_t* bytes, uint32_t bodyLimit, Frame* frame,
                       uint32_t* bodyLength) {
  // The reads cover exactly the 12 bytes given, so none can fail and their statuses are not
  // checked.
  ByteReader in(bytes, kFrameHeaderSize);
  uint8_t reserved8 = 0;
  uint16_t reserved16 = 0;
  in.u32(bodyLength);
  in.u8(&frame->kind);
  in.u8(&reserved8);
  in.u16(&reserved16);
  in.u32(&frame->requestId);
  if (*bodyLength > bodyLimit) return HQ_E_INPUT_TOO_LONG;
  if (frame->kind == 0 || frame->kind > kLastFrameKind) return HQ_E_RUX_FRAME_KIND;
  if (reserved8 != 0 || reserved16 != 0) return HQ_E_RUX_BAD_FRAME;
  return HQ_OK;
}

// Given 20 bytes starting with a frame of body length 5, it uses 12 + 5 = 17; the caller takes the
// frame and feeds the other 3 again.
Status FrameAssembler::feed(const uint8_t* bytes, size_t count, size_t* used) {
  *used = 0;
  if (failed_ != HQ_OK) return failed_;
  if (ready_) return HQ_OK;
  if (headerHave_ < kFrameHeaderSize) {
    size_t part = std::min(count, kFrameHeaderSize - headerHave_);
    if (part != 0) std::memcpy(header_ + headerHave_, bytes, part);
    headerHave_ += part;
    *used = part;
    if (headerHave_ < kFrameHeaderSize) return HQ_OK;
    failed_ = readFrameHeader(header_, bodyLimit_, &frame_, &bodyLength_);
    if (failed_ != HQ_OK) return failed_;
  }
  // Room for the body grows with the bytes that came, never ahead of them.
  size_t part = std::min(count - *used, size_t(bodyLength_) - frame_.body.size());
  frame_.body.insert(frame_.body.end(), bytes + *used, bytes + *used + part);
  *used += part;
  // An empty body is complete at once, in the same call that finishes its header.
  ready_ = frame_.body.size() == bodyLength_;
  return HQ_OK;
}

// Leaves failed_ and the body limit as they are, so a refusal is not cleared by taking a frame.
Frame FrameAssembler::take() {
  Frame frame = std::move(frame_);
  frame_ = Frame{};
  headerHave_ = 0;
  bodyLength_ = 0;
  ready_ = false;
  return frame;
}

}  // namespace hq::wire
