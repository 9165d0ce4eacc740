// The STOMP frame codec: what is written reads back the same, escapes, bodies by length and by
// NUL, heart-beats between frames, frames fed in pieces, and the bounds and malformed heads that
// put the reader in error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mqi/stomp/stomp_names.h"
#include "platform/mqi/stomp/stomp_frame.h"

namespace {

using namespace std::string_literals;
using hq::mqi::encodeStompFrame;
using hq::mqi::StompFrame;
using hq::mqi::StompFrameReader;
using Result = StompFrameReader::Result;

// Feeds all bytes to a new reader and returns its first result; whatever follows the first frame
// is dropped with the reader.
Result readOne(const std::string& bytes, StompFrame* frame, std::string* error) {
  StompFrameReader reader;
  reader.feed(bytes);
  return reader.next(frame, error);
}

TEST(StompFrame, WrittenFramesReadBackWithTheirEscapesAndBody) {
  // The body holds a NUL, so its length is passed explicitly here, and the reader can find its end
  // only through content-length.
  StompFrame sent{"SEND", {{"destination", "/amq/queue/A:B"}, {"odd\\key", "line\nend\r"}}, std::string("x\0y", 3)};
  std::string bytes;
  ASSERT_TRUE(encodeStompFrame(sent, &bytes));
  EXPECT_NE(bytes.find("destination:/amq/queue/A\\cB\n"), std::string::npos);
  EXPECT_NE(bytes.find("odd\\\\key:line\\nend\\r\n"), std::string::npos);
  // Fed one byte at a time, after two heart-beats.
  StompFrameReader reader;
  StompFrame got;
  std::string error;
  std::string stream = "\n\r\n" + bytes;
  // Stops one byte short of the end: no prefix may give a frame, not even the one that ends at the
  // NUL inside the body.
  for (size_t i = 0; i + 1 < stream.size(); ++i) {
    reader.feed(stream.substr(i, 1));
    ASSERT_EQ(reader.next(&got, &error), Result::kMore) << i;
  }
  reader.feed(stream.substr(stream.size() - 1));
  ASSERT_EQ(reader.next(&got, &error), Result::kFrame) << error;
  EXPECT_EQ(got.command, "SEND");
  EXPECT_EQ(*got.header("destination"), "/amq/queue/A:B");
  EXPECT_EQ(*got.header("odd\\key"), "line\nend\r");
  // The sent frame has no such header; the encoder adds it from the body's size.
  EXPECT_EQ(*got.header("content-length"), "3");
  EXPECT_EQ(got.body, std::string("x\0y", 3));
}

// However the bytes are cut, the reader gives the same frames in order: the bytes of frames read
// are let go and each line end or NUL is looked for once, not from the frame's start again.
TEST(StompFrame, FramesReadTheSameHoweverTheBytesAreCut) {
  std::string stream;
  // Frame i has a body of i * 37 bytes, so sizes run from 0 to 39 * 37 = 1443. Every third frame
  // follows a heart-beat, and every fifth is followed by one without content-length, whose body of
  // 6 bytes ends at the NUL.
  for (int i = 0; i < 40; ++i) {
    std::string bytes;
    ASSERT_TRUE(encodeStompFrame({"MESSAGE", {{"n", std::to_string(i)}}, std::string(size_t(i) * 37, 'x')}, &bytes));
    stream += (i % 3 == 0 ? "\n" : "") + bytes;
    if (i % 5 == 0) stream += "MESSAGE\nn:" + std::to_string(i) + "b\n\nby NUL"s + '\0';
  }
  // Single bytes and sevens split heads, bodies and line ends; the larger cuts bring several
  // frames in one piece.
  for (size_t cut : {size_t(1), size_t(7), size_t(4096), stream.size()}) {
    StompFrameReader reader;
    std::vector<std::string> seen;
    std::string error;
    for (size_t at = 0; at < stream.size(); at += cut) {
      reader.feed(std::string_view(stream).substr(at, cut));
      StompFrame frame;
      Result result;
      // One piece may complete several frames, so the reader is asked until it wants more bytes;
      // stopping at the first would leave frames behind.
      while ((result = reader.next(&frame, &error)) == Result::kFrame)
        seen.push_back(*frame.header("n") + ":" + std::to_string(frame.body.size()));
      ASSERT_EQ(result, Result::kMore) << cut << " " << error;
    }
    // The 40 numbered frames and the 8 extra ones after 0, 5, up to 35.
    ASSERT_EQ(seen.size(), 48u) << cut;
    EXPECT_EQ(seen[0], "0:0");
    EXPECT_EQ(seen[1], "0b:6");
    EXPECT_EQ(seen.back(), "39:1443");
  }
  // A head just under its bound, one byte at a time.
  StompFrameReader reader;
  // 8 bytes of command line, 2 of "k:", the value and 2 line ends come to kStompHeadBytes - 4.
  std::string head = "MESSAGE\nk:" + std::string(hq::mqi::kStompHeadBytes - 16, 'h') + "\n\n";
  StompFrame frame;
  std::string error;
  for (char c : head) {
    reader.feed(std::string_view(&c, 1));
    ASSERT_EQ(reader.next(&frame, &error), Result::kMore) << error;
  }
  // The head alone is no frame, even with an empty body: the closing NUL is needed. Its length is
  // given because a view of the bare literal would be empty.
  reader.feed(std::string_view("\0", 1));
  ASSERT_EQ(reader.next(&frame, &error), Result::kFrame) << error;
  EXPECT_EQ(frame.header("k")->size(), hq::mqi::kStompHeadBytes - 16);
}

// STOMP exempts CONNECT from escaping, so colon and backslash go out as they are. A line end in
// such a value would begin a new header line and is refused. A NUL has no escape in any frame, and
// a command must be a single line that is not empty.
TEST(StompFrame, ConnectCarriesItsValuesUnescapedAndRefusesWhatNoEscapeCarries) {
  std::string bytes;
  ASSERT_TRUE(encodeStompFrame({"CONNECT", {{"passcode", "a:b\\c"}}, {}}, &bytes));
  EXPECT_NE(bytes.find("passcode:a:b\\c\n"), std::string::npos);
  EXPECT_FALSE(encodeStompFrame({"CONNECT", {{"passcode", "a\nb"}}, {}}, &bytes));
  EXPECT_FALSE(encodeStompFrame({"SEND", {{"k", std::string("a\0b", 3)}}, {}}, &bytes));
  EXPECT_FALSE(encodeStompFrame({"SE\nND", {}, {}}, &bytes));
  EXPECT_FALSE(encodeStompFrame({"", {}, {}}, &bytes));
}

TEST(StompFrame, ReadsTheFirstOfRepeatedHeadersAndBodiesUpToNul) {
  StompFrame frame;
  std::string error;
  // Without content-length the body ends at the first NUL; the bytes after it belong to the next
  // frame and must not show up in this body.
  ASSERT_EQ(readOne("MESSAGE\r\nack:1\r\nack:2\r\nlabel:a\\cb\r\n\r\nbody\0MESSAGE\n"s, &frame, &error),
            Result::kFrame);
  EXPECT_EQ(*frame.header("ack"), "1");
  EXPECT_EQ(*frame.header("label"), "a:b");
  EXPECT_EQ(frame.body, "body");
  EXPECT_EQ(frame.header("missing"), nullptr);
}

TEST(StompFrame, ConnectedValuesAreNotUnescaped) {
  StompFrame frame;
  std::string error;
  // In a MESSAGE the pair \y would be an undefined escape and an error; here it has to come
  // through unchanged.
  ASSERT_EQ(readOne("CONNECTED\nserver:x\\y\nversion:1.2\n\n\0"s, &frame, &error), Result::kFrame);
  EXPECT_EQ(*frame.header("server"), "x\\y");
}

TEST(StompFrame, MalformedOrUnboundedFramesPutTheReaderInError) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The explicit lengths keep the NULs, at which a string made from a bare literal would end. The
  // length beyond the bound is refused from the head alone, before any body arrives. With length 1
  // and body "ab", the byte after the body is "b" where the NUL must stand.
  const Case cases[] = {
      {"a header without colon", std::string("MESSAGE\nnocolon\n\n\0", 19)},
      {"an undefined escape", std::string("MESSAGE\nk:a\\tb\n\n\0", 18)},
      {"a trailing backslash", std::string("MESSAGE\nk:a\\\n\n\0", 16)},
      {"a length that is no number", std::string("MESSAGE\ncontent-length:1x\n\nab\0", 30)},
      {"an empty length", std::string("MESSAGE\ncontent-length:\n\n\0", 27)},
      {"a body longer than its length", std::string("MESSAGE\ncontent-length:1\n\nab\0", 29)},
      {"a length beyond the bound", "MESSAGE\ncontent-length:99999999999\n\n"},
      {"a head beyond 64 KiB", "MESSAGE\nk:" + std::string(70 * 1024, 'a')},
      {"an unended head beyond 64 KiB", "MESSAGE\n" + std::string(70 * 1024, 'a')},
      {"too many headers", "MESSAGE\n" + [] {
         std::string h;
         // 129 lines of 4 bytes are only 516 bytes, far below the bound on the head, so it is
         // their number that is refused.
         for (int i = 0; i < 129; ++i) h += "k:v\n";
         return h;
       }() + std::string("\n\0", 2)},
      {"a body beyond the bound without NUL", "MESSAGE\n\n" + std::string(hq::mqi::kStompBodyBytes + 1, 'b')},
  };
  for (const Case& c : cases) {
    StompFrameReader reader;
    reader.feed(c.bytes);
    StompFrame frame;
    std::string error;
    EXPECT_EQ(reader.next(&frame, &error), Result::kError) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    // A well-formed frame, refused all the same: after an error the reader cannot know where the
    // next frame begins, so it does not start again.
    reader.feed(std::string("MESSAGE\n\n\0", 10));
    EXPECT_EQ(reader.next(&frame, &error), Result::kError) << c.what << ": stays in error";
  }
}

TEST(StompConnectionName, TakesHostAndPortInParentheses) {
  struct Case {
    const char* text;
    bool taken;
    const char* host;
    uint16_t port;
  };
  // The port has to be a number from 1 to 65535 and the closing parenthesis the last character; an
  // empty host or one with a blank is refused. Host and port in the refused rows are not compared.
  const Case cases[] = {
      {"127.0.0.1(61613)", true, "127.0.0.1", 61613}, {"broker.example.com(1)", true, "broker.example.com", 1},
      {"host", false, "", 0},      {"(61613)", false, "", 0},       {"host()", false, "", 0},
      {"host(0)", false, "", 0},   {"host(65536)", false, "", 0},   {"host(12a)", false, "", 0},
      {"ho st(1)", false, "", 0},  {"host(1)x", false, "", 0},      {"", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string host;
    uint16_t port = 0;
    EXPECT_EQ(hq::mqi::parseConnectionName(c.text, &host, &port), c.taken) << c.text;
    if (!c.taken) continue;
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }
}

}  // namespace
