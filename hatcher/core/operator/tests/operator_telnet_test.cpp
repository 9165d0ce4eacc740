/*
 * Feeds raw bytes to shtcTelnetTake and checks the reply, the state left behind and the data
 * offset. A table covers single reads that each start from a fresh state; a second test carries
 * one state across several reads.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hatcher/core/operator/operator_telnet.h"

namespace hq {
namespace {

using Bytes = std::vector<int>;

// One read and what it must give. An empty reply means that nothing is sent.
struct TelnetCase {
  const char* name;
  Bytes input;
  Bytes reply;
  int32_t state;   // after the read
  uint32_t dataStart;
};

// The DO 25 and WILL 25 cases belong together: the same option is agreed to in one direction and
// refused in the other.
TEST(OperatorTelnetTest, OneCommandIsAnsweredAndTheRestIsData) {
  const TelnetCase cases[] = {
      {"DO 1 agreed", {255, 253, 1}, {255, 251, 1, 13}, SHTC_TELNET_DATA, 3},
      {"DO 25 agreed", {255, 253, 25, 'x'}, {255, 251, 25, 13}, SHTC_TELNET_DATA, 3},
      {"DO 31 refused", {255, 253, 31}, {255, 252, 31, 13}, SHTC_TELNET_DATA, 3},
      {"WILL 25 refused", {255, 251, 25, 'p'}, {255, 254, 25, 13}, SHTC_TELNET_DATA, 3},
      {"WILL 3 agreed", {255, 251, 3, 'p'}, {255, 253, 3, 13}, SHTC_TELNET_DATA, 3},
      {"WILL 24 ending the read", {255, 251, 24}, {255, 253, 24, 13}, SHTC_TELNET_START, 0},
      {"WONT", {255, 252, 1, 'a'}, {255, 254, 1, 13}, SHTC_TELNET_DATA, 3},
      {"DONT", {255, 254, 3}, {255, 252, 3, 13}, SHTC_TELNET_DATA, 3},
      {"terminal type asked", {255, 250, 24, 1, 255, 240},
       {255, 250, 24, 0, 'I', 'B', 'M', '-', '3', '2', '7', '8', '-', '2', 255, 240},
       SHTC_TELNET_DATA, 4},
      {"terminal type other code", {255, 250, 24, 0, 'a'}, {}, SHTC_TELNET_DATA, 4},
      {"sub-negotiation bytes consumed", {255, 250, 5, 6, 7}, {}, SHTC_TELNET_SB, 0},
      {"second command is data", {255, 253, 1, 255, 253, 3}, {255, 251, 1, 13}, SHTC_TELNET_DATA, 3},
      {"plain text", {'p', 'w', 13}, {}, SHTC_TELNET_DATA, 0},
      {"IAC then other byte drops the IAC", {255, 'p', 'w'}, {}, SHTC_TELNET_DATA, 1},
      {"IAC alone", {255}, {}, SHTC_TELNET_IAC, 0},
  };
  for (const TelnetCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> input(c.input.begin(), c.input.end());
    int32_t state = SHTC_TELNET_START;
    TelnetResult result = shtcTelnetTake(&state, input.data(), static_cast<uint32_t>(input.size()));
    EXPECT_EQ(Bytes(result.reply, result.reply + result.replyLength), c.reply);
    EXPECT_EQ(state, c.state);
    // The offset has a meaning only in the data state, so the 0 in the other rows is not compared.
    if (state == SHTC_TELNET_DATA) {
      EXPECT_EQ(result.dataStart, c.dataStart);
    }
  }
}

TEST(OperatorTelnetTest, CommandSplitAcrossReadsAndWillKeepsTheExchangeOpen) {
  int32_t state = SHTC_TELNET_START;
  const uint8_t first[] = {255, 251, 24};
  TelnetResult result = shtcTelnetTake(&state, first, 3);
  EXPECT_EQ(result.replyLength, 4u);
  // The reads below continue from this state, so a wrong one stops the test here.
  ASSERT_EQ(state, SHTC_TELNET_START);
  const uint8_t iac[] = {255};
  result = shtcTelnetTake(&state, iac, 1);
  EXPECT_EQ(result.replyLength, 0u);
  EXPECT_EQ(state, SHTC_TELNET_IAC);
  const uint8_t rest[] = {253, 1, 'p'};
  result = shtcTelnetTake(&state, rest, 3);
  EXPECT_EQ(Bytes(result.reply, result.reply + result.replyLength), (Bytes{255, 251, 1, 13}));
  EXPECT_EQ(state, SHTC_TELNET_DATA);
  // The offset counts within the latest read only: in 253, 1, 'p' the data is at index 2, and the
  // IAC from the read before is not included.
  EXPECT_EQ(result.dataStart, 2u);

  // A DO alone ends the exchange: the next IAC is data.
  state = SHTC_TELNET_START;
  const uint8_t doAlone[] = {255, 253, 24};
  // The same three-byte shape as the WILL above, with the opposite outcome.
  shtcTelnetTake(&state, doAlone, 3);
  EXPECT_EQ(state, SHTC_TELNET_DATA);
}

}  // namespace
}  // namespace hq
