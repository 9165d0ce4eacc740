/*
 * Feeds TrailingRefusal a server's output in pieces and checks whether find recognises a complete
 * refusal as the last thing received. The relay works in the same order: add for each piece, find
 * once the stream has ended.
 */
#include "tools/hqconnect/trailing_refusal.h"

#include <gtest/gtest.h>

#include <string>

namespace hqconnect {
namespace {

// The listener's refusal of a client that closed: HQ_E_CLOSED with no message.
const std::string kClosed("\x15\x80\x3f\xc0\x01\x00", 6);
// HQ_E_TIMEOUT with one message of id 0x80bfc314, severity 4, "no".
const std::string kWithMessage("\x15\x80\x3f\xc0\x06\x01\x80\xbf\xc3\x14\x04\x00\x02\x00n\x00o",
                               17);

// Cutting is tried both ways: the 17 bytes of kWithMessage split into 2 and 15 must still be
// found, while 5 of the 6 bytes of kClosed must not. Nor may a success status count.
TEST(TrailingRefusal, OnlyAWholeRefusalAtTheVeryEndCounts) {
  struct Case {
    const char* what;
    std::string first, rest;  // given in two pieces
    bool found;
    uint32_t status;
  } const cases[] = {
      {"greeting, echo, refusal", "hqserver echo 1\n", "hello\n" + kClosed, true, 0x803fc001},
      {"a refusal cut in two", "hi\n\x15\x80", kWithMessage.substr(2), true, 0x803fc006},
      {"a refusal with messages", "", "data" + kWithMessage, true, 0x803fc006},
      {"the server's own bytes", "hqserver echo 1\n", "hello\n", false, 0},
      {"a refusal in the middle", "x" + kClosed, "more\n", false, 0},
      {"a cut refusal at the end", "x", kClosed.substr(0, 5), false, 0},
      {"a success status", "x", std::string("\x15\x00\x00\x00\x00\x00", 6), false, 0},
      {"long output first", std::string(200000, 'y'), kClosed, true, 0x803fc001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrailingRefusal trailing;
    trailing.add(reinterpret_cast<const uint8_t*>(c.first.data()), c.first.size());
    trailing.add(reinterpret_cast<const uint8_t*>(c.rest.data()), c.rest.size());
    bridgeclient::BridgeAnswer refusal;
    EXPECT_EQ(trailing.find(&refusal), c.found);
    // The status is compared only when a refusal was expected; the 0 in the other rows is not
    // checked.
    if (c.found) EXPECT_EQ(refusal.status, c.status);
  }
}

}  // namespace
}  // namespace hqconnect
