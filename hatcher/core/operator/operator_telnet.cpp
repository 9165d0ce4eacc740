/*
 * Drives the option exchange as a state machine over one read at a time. The state belongs to the
 * caller, so a command cut between two reads resumes at the next call, while the result starts
 * afresh with each read. A finished command goes through toData, which moves to SHTC_TELNET_DATA
 * and notes the index of the first byte left for the conversation.
 */
#include "hatcher/core/operator/operator_telnet.h"

#include <cstring>

namespace hq {

namespace {

constexpr uint8_t kIac = 255, kSe = 240, kSb = 250, kWill = 251, kWont = 252, kDo = 253, kDont = 254;
constexpr uint8_t kTerminalType = 24, kSend = 1, kIs = 0;
// Options agreed to: on the client's WILL 0, 1, 3 and 24; on its DO also 25.
constexpr uint32_t kWillAgreed = 0x100000B;
constexpr uint32_t kDoAgreed = 0x300000B;

// The range check comes first because shifting a 32-bit mask by 32 or more is undefined. Option 25
// shows the masks differ: bit 25 is set in 0x300000B but not in 0x100000B.
bool agreed(uint32_t mask, uint8_t option) { return option < 32 && ((mask >> option) & 1); }

// Every option answer is four bytes: the command, the option and a CR.
void answer(TelnetResult* result, uint8_t command, uint8_t option) {
  const uint8_t bytes[] = {kIac, command, option, '\r'};
  std::memcpy(result->reply, bytes, sizeof bytes);
  result->replyLength = sizeof bytes;
}

void answerTerminalType(TelnetResult* result) {
  const uint8_t bytes[] = {kIac, kSb, kTerminalType, kIs, 'I', 'B', 'M', '-', '3', '2', '7', '8',
                           '-', '2', kIac, kSe};
  // 3 + 1 + 10 + 2 bytes fill the reply exactly; a longer terminal name needs a larger reply
  // array, or the copy would overrun it.
  static_assert(sizeof bytes == sizeof result->reply);
  std::memcpy(result->reply, bytes, sizeof bytes);
  result->replyLength = sizeof bytes;
}

TelnetResult toData(int32_t* state, TelnetResult result, uint32_t start) {
  *state = SHTC_TELNET_DATA;
  result.dataStart = start;
  return result;
}

}  // namespace

TelnetResult shtcTelnetTake(int32_t* state, const uint8_t* bytes, uint32_t count) {
  TelnetResult result;
  // Called again in SHTC_TELNET_DATA, the loop does not run and dataStart stays 0: the whole read
  // is data.
  for (uint32_t i = 0; i < count && *state != SHTC_TELNET_DATA; ++i) {
    const uint8_t byte = bytes[i];
    switch (*state) {
      case SHTC_TELNET_START:
        if (byte != kIac) return toData(state, result, i);
        *state = SHTC_TELNET_IAC;
        break;
      case SHTC_TELNET_IAC:
        switch (byte) {
          case kSb: *state = SHTC_TELNET_SB; break;
          case kWill: *state = SHTC_TELNET_WILL; break;
          case kWont: *state = SHTC_TELNET_WONT; break;
          case kDo: *state = SHTC_TELNET_DO; break;
          case kDont: *state = SHTC_TELNET_DONT; break;
          // The index is that of the byte after the IAC, so it is 0 when the IAC ended the
          // previous read.
          default: return toData(state, result, i);  // the IAC is dropped
        }
        break;
      case SHTC_TELNET_WILL:
        answer(&result, agreed(kWillAgreed, byte) ? kDo : kDont, byte);
        // A WILL that ends the read leaves the exchange open for one more command.
        if (i + 1 == count) {
          *state = SHTC_TELNET_START;
          return result;
        }
        return toData(state, result, i + 1);
      case SHTC_TELNET_WONT:
        answer(&result, kDont, byte);
        return toData(state, result, i + 1);
      case SHTC_TELNET_DO:
        answer(&result, agreed(kDoAgreed, byte) ? kWill : kWont, byte);
        return toData(state, result, i + 1);
      case SHTC_TELNET_DONT:
        answer(&result, kWont, byte);
        return toData(state, result, i + 1);
      case SHTC_TELNET_SB:
        // Bytes before the 24 are swallowed, across reads too: after 255 250 5 6 7 the state is
        // still SHTC_TELNET_SB.
        if (byte == kTerminalType) *state = SHTC_TELNET_SB_TTYPE;
        break;
      case SHTC_TELNET_SB_TTYPE:
        // Another code gets no reply but ends the exchange as well. In 255 250 24 1 255 240 the
        // data starts at index 4.
        if (byte == kSend) answerTerminalType(&result);
        return toData(state, result, i + 1);
      default:
        return toData(state, result, i);
    }
  }
  return result;
}

}  // namespace hq
