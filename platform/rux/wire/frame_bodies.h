// The bodies of the remote-call frames, one record per kind, with their encoders and decoders.
// A decoder takes exactly one body: a body that ends early or has bytes left over is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hq/rux_data.h"
#include "hq/status.h"
#include "platform/rux/wire/call_value.h"

namespace hq::wire {

inline constexpr uint32_t kHelloTransportIdentity = 0;  // the transport says who calls
inline constexpr uint32_t kHelloPassword = 1;           // user and password, only encrypted

struct Hello {
  uint32_t method = kHelloTransportIdentity;
  RuxUuid clsid{};
  std::u16string clientHost;
  std::u16string user;      // method kHelloPassword only
  std::u16string password;  // method kHelloPassword only; wiped when the record goes

  Hello() = default;
  Hello(const Hello&) = delete;
  Hello& operator=(const Hello&) = delete;
  ~Hello();
};

struct Welcome {
  uint64_t sessionId = 0;
  uint32_t bodyLimit = 0;  // the largest body the server takes from now on
  uint32_t rootExport = 0;
  RuxUuid rootIid{};
};

struct Query {
  uint32_t exportId = 0;
  RuxUuid iid{};
};

struct Call {
  uint32_t exportId = 0;
  RuxUuid iid{};
  uint16_t method = 0;  // entry of the interface's method descriptors
  std::vector<CallValue> args;
};

struct Reply {
  uint32_t status = 0;  // kExceptionStatus: the exception fields are sent
  std::vector<CallValue> outputs;
  std::optional<std::u16string> errorText;
  RuxUuid exceptionId{};
  uint32_t exceptionCode = 0;
  std::optional<std::u16string> exceptionText;
};

// An add-ref or a release.
struct RefCount {
  uint32_t exportId = 0;
  uint32_t count = 1;  // 1 to kMaxRefCount
};

// A subscription to an outgoing interface of the object behind a reference the sender holds.
struct Advise {
  uint32_t exportId = 0;  // the receiver's
  RuxUuid eventIid{};
};

// The end of a subscription, by the cookie its advise was answered with.
struct Unadvise {
  uint32_t cookie = 0;
};

// One event of a subscription: the event's method-descriptor index in the outgoing interface and
// its values (inputs, no references).
struct Event {
  uint32_t cookie = 0;
  uint16_t event = 0;
  std::vector<CallValue> values;
};

struct Goodbye {
  uint32_t status = 0;
};

struct ErrorBody {
  uint32_t status = 0;
  std::optional<std::u16string> text;
};

// Encoders fail only for values a checked decoder would refuse (kinds, counts).
Status encodeBody(const Hello& hello, std::vector<uint8_t>* out);
Status encodeBody(const Welcome& welcome, std::vector<uint8_t>* out);
Status encodeBody(const Query& query, std::vector<uint8_t>* out);
Status encodeBody(const Call& call, std::vector<uint8_t>* out);
Status encodeBody(const Reply& reply, std::vector<uint8_t>* out);
Status encodeBody(const RefCount& refCount, std::vector<uint8_t>* out);
Status encodeBody(const Advise& advise, std::vector<uint8_t>* out);
Status encodeBody(const Unadvise& unadvise, std::vector<uint8_t>* out);
Status encodeBody(const Event& event, std::vector<uint8_t>* out);
Status encodeBody(const Goodbye& goodbye, std::vector<uint8_t>* out);
Status encodeBody(const ErrorBody& error, std::vector<uint8_t>* out);

// A hello asking for a password login on a connection that may not carry one is refused with
// HQ_E_RUX_CLEAR_PASSWORD before its texts are decoded.
Status decodeBody(const std::vector<uint8_t>& body, bool passwordAllowed, Hello* out);
Status decodeBody(const std::vector<uint8_t>& body, Welcome* out);
Status decodeBody(const std::vector<uint8_t>& body, Query* out);
Status decodeBody(const std::vector<uint8_t>& body, Call* out);
Status decodeBody(const std::vector<uint8_t>& body, Reply* out);
Status decodeBody(const std::vector<uint8_t>& body, RefCount* out);
Status decodeBody(const std::vector<uint8_t>& body, Advise* out);
Status decodeBody(const std::vector<uint8_t>& body, Unadvise* out);
Status decodeBody(const std::vector<uint8_t>& body, Event* out);
Status decodeBody(const std::vector<uint8_t>& body, Goodbye* out);
Status decodeBody(const std::vector<uint8_t>& body, ErrorBody* out);

}  // namespace hq::wire
