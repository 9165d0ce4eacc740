#include "platform/rux/wire/opening_bytes.h"

#include <gtest/gtest.h>

#include "hq/rux_class_desc.h"
#include "platform/rux/wire/frame.h"

namespace hq::wire {
namespace {

// The caller's opening and hello, read back as the server reads them.
TEST(OpeningBytes, OpeningAndHelloReadBack) {
  Hello hello;
  hello.clsid = ruxUuidFromText("08523704-C6D4-4672-9BF0-1C5D0EA690F7");
  hello.clientHost = u"unit host";
  std::vector<uint8_t> bytes;
  ASSERT_EQ(writeOpeningHello(hello, &bytes), HQ_OK);
  uint8_t major = 0, minor = 0;
  ASSERT_EQ(readOpening(bytes.data(), &major, &minor), HQ_OK);
  EXPECT_EQ(major, kVersionMajor);
  Frame frame;
  uint32_t length = 0;
  ASSERT_EQ(readFrameHeader(bytes.data() + kOpeningSize, kMaxFrameBodyBeforeWelcome, &frame,
                            &length),
            HQ_OK);
  EXPECT_EQ(frame.kind, kFrameHello);
  ASSERT_EQ(bytes.size(), kOpeningSize + kFrameHeaderSize + length);
  Hello back;
  EXPECT_EQ(decodeBody({bytes.begin() + kOpeningSize + kFrameHeaderSize, bytes.end()}, false, &back),
            HQ_OK);
  EXPECT_TRUE(back.clsid == hello.clsid);
  EXPECT_EQ(back.clientHost, hello.clientHost);
}

// What is missing, byte by byte of a whole opening and frame, and for bytes that cannot begin one.
TEST(OpeningBytes, MissingCountsTheOpeningAndOneFrame) {
  Hello hello;
  std::vector<uint8_t> whole;
  ASSERT_EQ(writeOpeningHello(hello, &whole), HQ_OK);
  for (size_t have = 0; have <= whole.size(); ++have) {
    std::span<const uint8_t> part(whole.data(), have);
    size_t expected = have < kOpeningSize + kFrameHeaderSize
                          ? kOpeningSize + kFrameHeaderSize - have
                          : whole.size() - have;
    EXPECT_EQ(openingFrameMissing(part), expected) << have;
  }
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> oversized(whole.begin(), whole.begin() + kOpeningSize + kFrameHeaderSize);
  oversized[kOpeningSize + 2] = 0x10;  // a body of 1 MiB and more
  for (const Case& c : {Case{"another mark", {0xB8, 'H', 'X'}}, Case{"a body over the bound", oversized}})
    EXPECT_EQ(openingFrameMissing(c.bytes), 0u) << c.what;
}

}  // namespace
}  // namespace hq::wire
