/*
 * Pins the byte layout of the opening and of frames, and the rules for cutting a byte stream back
 * into frames. The writer tests compare encoded bytes with lists spelled out by hand, so a change
 * of field order, width or byte order shows at once. The assembler tests share twoFrames as input
 * and drive FrameAssembler through feed, ready and take, in that order for each frame.
 */
#include "platform/rux/wire/frame.h"

#include <gtest/gtest.h>

#include "hq/rux_class_desc.h"
#include "platform/rux/wire/frame_bodies.h"
#include "platform/rux/wire/tests/wire_test_values.h"

namespace hq::wire {
namespace {

using testing::bytesOf;
using testing::uuidOf;

TEST(Opening, IsTheMarkAndTheVersion) {
  std::vector<uint8_t> bytes;
  writeOpening(&bytes);
  EXPECT_EQ(bytes, bytesOf({0xB8, 0x48, 0x51, 0x43, 1, 0, 0, 0}));

  // Both start at values the opening does not hold, so the checks pass only if readOpening writes
  // them.
  uint8_t major = 0, minor = 9;
  EXPECT_EQ(readOpening(bytes.data(), &major, &minor), HQ_OK);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 0);

  const std::vector<uint8_t> refused[] = {
      bytesOf({0xB7, 0x48, 0x51, 0x42, 2, 0, 1, 0}),  // a Bridge request
      bytesOf({0xB8, 0x48, 0x51, 0x43, 1, 0, 1, 0}),  // reserved byte set
      bytesOf({0xB8, 0x48, 0x51, 0x43, 1, 0, 0, 7}),
  };
  for (const auto& opening : refused)
    EXPECT_EQ(readOpening(opening.data(), &major, &minor), HQ_E_RUX_NOT_REMOTE_CALL);
}

TEST(Frame, CallIsWrittenAsTheDocumentSays) {
  Call call;
  call.exportId = 7;
  call.iid = uuidOf(0x10);
  call.method = 3;
  call.args = {CallValue{RUX_ARG_I32, int32_t(5)}, CallValue{RUX_ARG_STRING_OUT, std::monostate{}}};
  Frame frame{kFrameCall, 9, {}};
  ASSERT_EQ(encodeBody(call, &frame.body), HQ_OK);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(writeFrame(frame, &bytes), HQ_OK);

  // The length counts the body only: export id 4, iid 16, method 2, argument count 2, the integer
  // 5 (kind 6 and its value) and the output string 1 make 30. An output string has no value to
  // send, so its kind, 26, stands alone.
  std::vector<uint8_t> expected = bytesOf({30, 0, 0, 0, 4, 0, 0, 0, 9, 0, 0, 0, 7, 0, 0, 0});
  expected.insert(expected.end(), call.iid.bytes, call.iid.bytes + 16);
  for (int byte : {3, 0, 2, 0, 6, 5, 0, 0, 0, 26}) expected.push_back(uint8_t(byte));
  EXPECT_EQ(bytes, expected);
}

TEST(Frame, EventIsWrittenAsTheDocumentSays) {
  Event event{
      1, 5, {CallValue{RUX_ARG_UUID, ruxUuidFromText("00112233-4455-6677-8899-AABBCCDDEEFF")}}};
  Frame frame{kFrameEvent, 0, {}};
  ASSERT_EQ(encodeBody(event, &frame.body), HQ_OK);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(writeFrame(frame, &bytes), HQ_OK);
  // 0x19 is 25: cookie 4, event 2, value count 2, kind 1, UUID 16. The first three UUID fields go
  // out low byte first, so 00112233 becomes 33 22 11 00, while the last eight bytes keep their
  // written order.
  EXPECT_EQ(bytes, bytesOf({0x19, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0, 0, 0,               // header
                            1, 0, 0, 0, 5, 0, 1, 0, 0x0D,                           // cookie, event
                            0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88,   // the UUID
                            0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
}

// A frame built in place after bytes already there is the frame writeFrame appends; a body beyond
// the bound takes the frame back and leaves the bytes before it.
TEST(Frame, IsBuiltInPlaceAfterItsHeader) {
  Frame goodbye{kFrameGoodbye, 4, bytesOf({1, 2, 3, 4})};
  std::vector<uint8_t> written = bytesOf({9});
  ASSERT_EQ(writeFrame(goodbye, &written), HQ_OK);
  std::vector<uint8_t> built = bytesOf({9});
  size_t start = beginFrame(kFrameGoodbye, 4, &built);
  built.insert(built.end(), goodbye.body.begin(), goodbye.body.end());
  ASSERT_EQ(finishFrame(start, &built), HQ_OK);
  EXPECT_EQ(built, written);

  // built still holds the first frame, so start is not zero and that frame has to survive the
  // removal.
  start = beginFrame(kFrameEvent, 0, &built);
  built.resize(built.size() + kMaxFrameBody + 1);
  EXPECT_EQ(finishFrame(start, &built), HQ_E_INPUT_TOO_LONG);
  EXPECT_EQ(built, written);
}

TEST(Frame, HeadersAreRefusedByLengthKindAndReservedBytes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> header;
    uint32_t limit;
    Status expected;
  };
  // Lengths are little-endian: {0, 1, 0, 0} is 256, which the limit still admits, and {1, 1, 0, 0}
  // is 257. Byte 4 is the kind, bytes 5 to 7 are reserved.
  const Case cases[] = {
      {"at the limit", bytesOf({0, 1, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0}), 256, HQ_OK},
      {"beyond the limit", bytesOf({1, 1, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0}), 256, HQ_E_INPUT_TOO_LONG},
      {"beyond every limit", bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0, 1, 0, 0, 0}),
       kMaxFrameBody, HQ_E_INPUT_TOO_LONG},
      {"kind 0", bytesOf({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 256, HQ_E_RUX_FRAME_KIND},
      {"kind 13", bytesOf({0, 0, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0}), 256, HQ_E_RUX_FRAME_KIND},
      {"reserved byte 5", bytesOf({0, 0, 0, 0, 11, 1, 0, 0, 0, 0, 0, 0}), 256, HQ_E_RUX_BAD_FRAME},
      {"reserved byte 7", bytesOf({0, 0, 0, 0, 11, 0, 0, 1, 0, 0, 0, 0}), 256, HQ_E_RUX_BAD_FRAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame frame;
    uint32_t length = 0;
    EXPECT_EQ(readFrameHeader(c.header.data(), c.limit, &frame, &length), c.expected);
  }
}

// 28 bytes: a 12-byte header with 4 bytes of body, then a header alone, which is already a whole
// frame.
std::vector<uint8_t> twoFrames() {
  std::vector<uint8_t> bytes;
  Frame goodbye{kFrameGoodbye, 0, bytesOf({1, 2, 3, 4})};
  Frame empty{kFrameAdvise, 77, {}};
  writeFrame(goodbye, &bytes);
  writeFrame(empty, &bytes);
  return bytes;
}

// Feeds the bytes in pieces of `step` and collects every whole frame.
std::vector<Frame> assemble(const std::vector<uint8_t>& bytes, size_t step, Status* status) {
  FrameAssembler assembler(kMaxFrameBody);
  std::vector<Frame> frames;
  size_t at = 0;
  *status = HQ_OK;
  while (at < bytes.size() && *status == HQ_OK) {
    size_t used = 0;
    *status = assembler.feed(bytes.data() + at, std::min(step, bytes.size() - at), &used);
    // Advance by what feed took, not by the piece's size: with 13-byte pieces the second feed
    // takes only the 3 bytes that finish the first frame.
    at += used;
    // Take the frame before the next feed, which takes nothing while one waits; otherwise the
    // position would stand still and the loop would not end.
    if (assembler.ready()) frames.push_back(assembler.take());
  }
  return frames;
}

TEST(FrameAssembler, CutsFramesWhateverPiecesTheBytesComeIn) {
  std::vector<uint8_t> bytes = twoFrames();
  for (size_t step : {size_t(1), size_t(5), size_t(13), bytes.size()}) {
    SCOPED_TRACE(step);
    Status status;
    std::vector<Frame> frames = assemble(bytes, step, &status);
    ASSERT_EQ(status, HQ_OK);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].kind, kFrameGoodbye);
    EXPECT_EQ(frames[0].body, bytesOf({1, 2, 3, 4}));
    EXPECT_EQ(frames[1].kind, kFrameAdvise);
    EXPECT_EQ(frames[1].requestId, 77u);
    EXPECT_TRUE(frames[1].body.empty());
  }
}

TEST(FrameAssembler, RefusesAnOversizedHeaderAndTakesNothingAfterIt) {
  FrameAssembler assembler(kMaxFrameBodyBeforeWelcome);
  // The length is 1 + 65536 = 65537, one above the limit in force before the welcome.
  std::vector<uint8_t> header = bytesOf({1, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0xAA});
  size_t used = 0;
  EXPECT_EQ(assembler.feed(header.data(), header.size(), &used), HQ_E_INPUT_TOO_LONG);
  EXPECT_EQ(assembler.feed(header.data(), header.size(), &used), HQ_E_INPUT_TOO_LONG);
  EXPECT_EQ(used, 0u);
  EXPECT_FALSE(assembler.ready());

  // A refusal stays with its assembler, so a new one is made, and its limit is raised before the
  // same header is fed.
  assembler = FrameAssembler(kMaxFrameBodyBeforeWelcome);
  assembler.setBodyLimit(kMaxFrameBody);
  EXPECT_EQ(assembler.feed(header.data(), header.size(), &used), HQ_OK);
  EXPECT_EQ(used, header.size());
  EXPECT_FALSE(assembler.ready());  // 65 537 bytes announced, one came
}

TEST(FrameAssembler, StopsAtTheEndOfAFrame) {
  std::vector<uint8_t> bytes = twoFrames();
  FrameAssembler assembler(kMaxFrameBody);
  size_t used = 0;
  ASSERT_EQ(assembler.feed(bytes.data(), bytes.size(), &used), HQ_OK);
  EXPECT_EQ(used, kFrameHeaderSize + 4);
  ASSERT_TRUE(assembler.ready());
  // used goes in as 16, so the zero below shows that feed itself reset it.
  EXPECT_EQ(assembler.feed(bytes.data() + used, bytes.size() - used, &used), HQ_OK);
  EXPECT_EQ(used, 0u);  // nothing is taken while a whole frame waits
}

}  // namespace
}  // namespace hq::wire
