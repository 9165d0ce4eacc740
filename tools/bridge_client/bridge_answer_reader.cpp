/*
 * Decodes one answer from a byte buffer into a BridgeAnswer. The first byte picks the layout, and
 * a helper for that layout pulls numbers and texts through one shared Cursor, which also counts
 * the bytes taken. A helper returns at the first part that is cut short or out of bounds. No state
 * survives between calls: after NeedMore, parsing starts again at the first byte, so the next call
 * needs the earlier bytes too, with the new ones behind them.
 */
#include "tools/bridge_client/bridge_answer_reader.h"

#include <limits>

#include "platform/kernel/utf_text.h"

namespace bridgeclient {
namespace {

// Big-endian reads that stop at the end of the bytes: a cut answer is never read past its end,
// and a length is checked against its bound before room is taken for it.
class Cursor {
 public:
  Cursor(const uint8_t* bytes, size_t count) : at_(bytes), left_(count) {}

  // The reads share one rule: with too few bytes left they return false and leave both the cursor
  // and the output untouched.
  bool u8(uint8_t* value) {
    if (left_ < 1) return false;
    *value = *at_;
    skip(1);
    return true;
  }
  bool u16(uint16_t* value) {
    if (left_ < 2) return false;
    *value = uint16_t(at_[0] << 8 | at_[1]);
    skip(2);
    return true;
  }
  bool u32(uint32_t* value) {
    if (left_ < 4) return false;
    *value = uint32_t(at_[0]) << 24 | uint32_t(at_[1]) << 16 | uint32_t(at_[2]) << 8 | at_[3];
    skip(4);
    return true;
  }
  // Hands out a pointer into the caller's buffer, not a copy, so it holds only as long as that
  // buffer does.
  bool bytes(size_t count, const uint8_t** start) {
    if (left_ < count) return false;
    *start = at_;
    skip(count);
    return true;
  }
  size_t used() const { return used_; }

 private:
  void skip(size_t count) {
    at_ += count;
    left_ -= count;
    used_ += count;
  }
  const uint8_t* at_;
  size_t left_;
  size_t used_ = 0;
};

// A u16 count of units, then the units: NeedMore, Bad beyond `most`, or Done.
ReadResult readText(Cursor& in, size_t most, std::u16string* text) {
  uint16_t units = 0;
  if (!in.u16(&units)) return ReadResult::NeedMore;
  // Judged before the units are asked for, so an excessive length is Bad at once instead of
  // waiting for bytes that may never come.
  if (units > most) return ReadResult::Bad;
  const uint8_t* start = nullptr;
  if (!in.bytes(size_t(units) * 2, &start)) return ReadResult::NeedMore;
  text->resize(units);
  for (size_t i = 0; i < units; ++i) (*text)[i] = char16_t(start[2 * i] << 8 | start[2 * i + 1]);
  return ReadResult::Done;
}

// The port travels as four bytes here: 00 00 1F 90 gives 8080, while 00 01 00 00 is 65536 and Bad.
// Zero passes.
ReadResult readPort(Cursor& in, uint16_t* port) {
  uint32_t value = 0;
  if (!in.u32(&value)) return ReadResult::NeedMore;
  if (value > std::numeric_limits<uint16_t>::max()) return ReadResult::Bad;
  *port = uint16_t(value);
  return ReadResult::Done;
}

ReadResult readRefusal(Cursor& in, BridgeAnswer* answer) {
  uint8_t count = 0;
  if (!in.u32(&answer->status) || !in.u8(&count)) return ReadResult::NeedMore;
  if (count > kRefusalMostMessages) return ReadResult::Bad;
  answer->messages.assign(count, {});
  for (AnswerMessage& message : answer->messages) {
    if (!in.u32(&message.id) || !in.u8(&message.severity)) return ReadResult::NeedMore;
    if (ReadResult read = readText(in, kRefusalMostUnits, &message.text); read != ReadResult::Done)
      return read;
  }
  return ReadResult::Done;
}

ReadResult readRedirect(Cursor& in, BridgeAnswer* answer) {
  if (ReadResult read = readPort(in, &answer->port); read != ReadResult::Done) return read;
  // The host is read as UTF-16 into a local because the answer keeps it as UTF-8. The list below
  // is the order on the wire.
  std::u16string host;
  for (std::u16string* text : {&answer->serverId, &host, &answer->identity, &answer->credential})
    if (ReadResult read = readText(in, kRedirectMostUnits, text); read != ReadResult::Done)
      return read;
  if (host.find(u'\0') != std::u16string::npos) return ReadResult::Bad;
  answer->host = hq::utf16ToUtf8(host.data(), host.size());
  return ReadResult::Done;
}

// Unlike the redirect and the host-port answer, this one sends its port in two bytes, so the whole
// answer is 1 + 4 + 2 = 7 bytes.
ReadResult readAddress(Cursor& in, BridgeAnswer* answer) {
  const uint8_t* octets = nullptr;
  if (!in.bytes(4, &octets) || !in.u16(&answer->port)) return ReadResult::NeedMore;
  answer->host = std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." +
                 std::to_string(octets[2]) + "." + std::to_string(octets[3]);
  return ReadResult::Done;
}

// The host's length counts units of a text the hatcher converted to bytes, one byte a unit.
ReadResult readHostPort(Cursor& in, BridgeAnswer* answer) {
  uint32_t length = 0;
  if (!in.u32(&length)) return ReadResult::NeedMore;
  if (length > kHostPortMostBytes) return ReadResult::Bad;
  const uint8_t* host = nullptr;
  if (!in.bytes(length, &host)) return ReadResult::NeedMore;
  answer->host.assign(reinterpret_cast<const char*>(host), length);
  if (answer->host.find('\0') != std::string::npos) return ReadResult::Bad;
  return readPort(in, &answer->port);
}

}  // namespace

ReadResult readBridgeAnswer(const uint8_t* bytes, size_t count, BridgeAnswer* answer) {
  *answer = BridgeAnswer();
  Cursor in(bytes, count);
  uint8_t kind = 0;
  if (!in.u8(&kind)) return ReadResult::NeedMore;
  ReadResult read;
  switch (AnswerKind(kind)) {
    case AnswerKind::Refusal: read = readRefusal(in, answer); break;
    case AnswerKind::Redirect: read = readRedirect(in, answer); break;
    case AnswerKind::Address: read = readAddress(in, answer); break;
    case AnswerKind::HostPort: read = readHostPort(in, answer); break;
    default: return ReadResult::Done;  // the server's first byte
  }
  // Set whatever the helper returned, so the kind, the size and the fields filled so far count
  // only when the result is Done.
  answer->kind = AnswerKind(kind);
  answer->size = in.used();
  return read;
}

}  // namespace bridgeclient
