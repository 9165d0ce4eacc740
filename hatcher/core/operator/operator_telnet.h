// The telnet option exchange at the start of an operator conversation: at most one command
// (or one sub-negotiation up to its code byte) is answered; everything after it is data.
#pragma once

#include <cstdint>

namespace hq {

enum TelnetState : int32_t {
  SHTC_TELNET_START = 0,
  SHTC_TELNET_IAC = 1,
  SHTC_TELNET_WILL = 2,
  SHTC_TELNET_WONT = 3,
  SHTC_TELNET_DO = 4,
  SHTC_TELNET_DONT = 5,
  SHTC_TELNET_SB = 6,
  SHTC_TELNET_SB_TTYPE = 7,
  SHTC_TELNET_DATA = 8,
};

// What one read's bytes gave: the reply to send first (none, one 4-byte option answer or the
// 16-byte terminal type), and, once the state is SHTC_TELNET_DATA, where the data begins. In any
// other state every byte was taken by the exchange.
struct TelnetResult {
  uint8_t reply[16];
  uint32_t replyLength = 0;
  uint32_t dataStart = 0;
};

TelnetResult shtcTelnetTake(int32_t* state, const uint8_t* bytes, uint32_t count);

}  // namespace hq
