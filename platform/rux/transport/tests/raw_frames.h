// Frames written and read by hand, for tests that play one end of a connection themselves.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <cstdint>
#include <vector>

#include "hq/byte_stream.h"
#include "platform/rux/transport/socket_io.h"
#include "platform/rux/wire/frame.h"
#include "platform/rux/wire/frame_bodies.h"

namespace hq::transport::testing {

inline constexpr int kWaitMs = 5000;

inline std::vector<uint8_t> frameBytes(uint8_t kind, uint32_t requestId,
                                       std::vector<uint8_t> body) {
  std::vector<uint8_t> bytes;
  wire::writeFrame(wire::Frame{kind, requestId, std::move(body)}, &bytes);
  return bytes;
}

template <typename Body>
std::vector<uint8_t> bodyFrame(uint8_t kind, uint32_t requestId, const Body& body) {
  std::vector<uint8_t> bytes;
  wire::encodeBody(body, &bytes);
  return frameBytes(kind, requestId, bytes);
}

// Reads exactly `size` bytes, each part waited for at most kWaitMs, so that a fault fails the
// test instead of hanging it.
inline Status receiveExact(ByteStream& stream, uint8_t* data, size_t size) {
  while (size > 0) {
    if (Status ready = waitReady(stream.socket(), POLLIN, kWaitMs); ready != HQ_OK) return ready;
    ssize_t got = stream.read(data, size);
    if (got <= 0) return HQ_E_CLOSED;
    data += got;
    size -= size_t(got);
  }
  return HQ_OK;
}

// Reads one frame; false at the end of the stream.
inline bool readFrame(ByteStream& stream, wire::Frame* frame) {
  uint8_t header[wire::kFrameHeaderSize];
  uint32_t length = 0;
  if (receiveExact(stream, header, sizeof header) != HQ_OK) return false;
  EXPECT_EQ(wire::readFrameHeader(header, wire::kMaxFrameBody, frame, &length), HQ_OK);
  frame->body.resize(length);
  return receiveExact(stream, frame->body.data(), length) == HQ_OK;
}

}  // namespace hq::transport::testing
