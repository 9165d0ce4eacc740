// The STOMP frame codec: what is written reads back the same, escapes, bodies by length and by
// NUL, heart-beats between frames, frames fed in pieces, and the bounds and malformed heads that
// put the reader in error.
#include <gtest/gtest.h>

#include <string>

#include "platform/mqi/stomp/stomp_names.h"
#include "platform/mqi/stomp/stomp_frame.h"

namespace {

using namespace std::string_literals;
using hq::mqi::encodeStompFrame;
using hq::mqi::StompFrame;
using hq::mqi::StompFrameReader;
using Result = StompFrameReader::Result;

Result readOne(const std::string& bytes, StompFrame* frame, std::string* error) {
  StompFrameReader reader;
  reader.feed(bytes);
  return reader.next(frame, error);
}

TEST(StompFrame, WrittenFramesReadBackWithTheirEscapesAndBody) {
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
  for (size_t i = 0; i + 1 < stream.size(); ++i) {
    reader.feed(stream.substr(i, 1));
    ASSERT_EQ(reader.next(&got, &error), Result::kMore) << i;
  }
  reader.feed(stream.substr(stream.size() - 1));
  ASSERT_EQ(reader.next(&got, &error), Result::kFrame) << error;
  EXPECT_EQ(got.command, "SEND");
  EXPECT_EQ(*got.header("destination"), "/amq/queue/A:B");
  EXPECT_EQ(*got.header("odd\\key"), "line\nend\r");
  EXPECT_EQ(*got.header("content-length"), "3");
  EXPECT_EQ(got.body, std::string("x\0y", 3));
}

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
  ASSERT_EQ(readOne("CONNECTED\nserver:x\\y\nversion:1.2\n\n\0"s, &frame, &error), Result::kFrame);
  EXPECT_EQ(*frame.header("server"), "x\\y");
}

TEST(StompFrame, MalformedOrUnboundedFramesPutTheReaderInError) {
  struct Case {
    const char* what;
    std::string bytes;
  };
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
