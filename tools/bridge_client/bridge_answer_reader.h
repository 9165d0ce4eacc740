// The first bytes a Bridge client reads after its request (docs/protocols.md, "Bridge answers"):
// the listener's refusal or redirect, the hatcher's ADDRESS and HOST_PORT replies, or, when the
// first byte is none of their kinds, no answer at all: the client was handed over and the bytes
// are the server's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bridgeclient {

enum class AnswerKind : uint8_t {
  HandedOver,
  Refusal = 0x15,
  Redirect = 0x07,
  Address = 0x04,
  HostPort = 0x06,
};

// The bounds the senders keep; an answer beyond them is not one.
inline constexpr size_t kRefusalMostMessages = 16;
inline constexpr size_t kRefusalMostUnits = 1024;
inline constexpr size_t kRedirectMostUnits = 4096;
inline constexpr size_t kHostPortMostBytes = 291;

struct AnswerMessage {
  uint32_t id = 0;  // 0 for a plain text
  uint8_t severity = 0;
  std::u16string text;
};

struct BridgeAnswer {
  AnswerKind kind = AnswerKind::HandedOver;
  size_t size = 0;  // the bytes the answer took; 0 when handed over

  uint32_t status = 0;                  // Refusal
  std::vector<AnswerMessage> messages;  // Refusal
  // Address: the dotted octets; HostPort: the host's bytes as sent; Redirect: the host (UTF-8).
  std::string host;
  uint16_t port = 0;  // Redirect, Address, HostPort
  std::u16string serverId, identity, credential;  // Redirect
};

enum class ReadResult { NeedMore, Done, Bad };

// Reads an answer from the bytes so far. NeedMore while it is cut short; Bad for a count or
// length beyond its bound, a port beyond 65535, or a host holding a NUL byte. Bytes after the
// answer are not looked at.
ReadResult readBridgeAnswer(const uint8_t* bytes, size_t count, BridgeAnswer* answer);

}  // namespace bridgeclient
