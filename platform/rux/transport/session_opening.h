// How a remote-call connection begins: each side's opening, the client's hello and the server's
// welcome or refusal. On success the connection runs with the server's root reference exported.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "hq/byte_stream.h"
#include "hq/rux_data.h"
#include "hq/status.h"
#include "platform/rux/transport/remote_connection.h"
#include "platform/rux/wire/frame_bodies.h"

namespace hq::transport {

// Who opened the session, as the transport tells it.
struct PeerIdentity {
  uint32_t method = wire::kHelloTransportIdentity;
  std::optional<uid_t> uid;  // the user of the peer process on a local socket
  std::u16string clientHost;
};

// What a server offers on an endpoint.
struct ServerEndpoint {
  RuxUuid clsid{};                     // the class asked for in the hello
  std::shared_ptr<RemoteObject> root;  // its registered component
  RuxUuid rootIid{};
  uint64_t sessionId = 0;
  // The peer is known by how the stream was made (a launched server's own Connect Back
  // connection to the hatcher that launched it): a hello of method 0 is taken without asking
  // the transport who calls.
  bool knownPeer = false;
  // Decides who calls once the hello is read, before the welcome: takes or refuses a password
  // login, and may choose the root for the class the hello names (in *chosen). Without it a
  // password login is refused and the hello must name `clsid`.
  std::function<Status(const wire::Hello& hello, PeerIdentity* peer, ServerEndpoint* chosen)>
      admit;
};

// Server side, on an accepted stream. `preread` holds the bytes a listener already read from it
// after what it handled itself (a Bridge request, a Connect Back hello): they are read first.
// Takes the stream in every case: on a refusal it answers with an error frame where the protocol
// allows and closes it. A password login is taken only when the stream is encrypted. HQ_E_RUX_NOT_REMOTE_CALL, HQ_E_RUX_VERSION, HQ_E_RUX_CLEAR_PASSWORD,
// HQ_E_RUX_CLASS_NOT_REGISTERED, HQ_E_NOT_SUPPORTED (a login this endpoint cannot check), the
// frame statuses, HQ_E_TIMEOUT, HQ_E_CLOSED.
Status acceptSession(std::unique_ptr<ByteStream> stream, std::span<const uint8_t> preread,
                     const ServerEndpoint& endpoint, const ConnectionOptions& options,
                     std::unique_ptr<RemoteConnection>* connection, PeerIdentity* peer);

// Client side. Takes the stream in every case. On success *root is the server's root reference
// (one use, to be released); a refusal is the status of the server's error frame. `preread`
// holds bytes already read from the stream (after a Connect Back conversation): they are read
// first.
Status openSession(std::unique_ptr<ByteStream> stream, const wire::Hello& hello,
                   const ConnectionOptions& options,
                   std::unique_ptr<RemoteConnection>* connection, wire::WireRef* root,
                   std::span<const uint8_t> preread = {});

// Client side once the opening and hello went out another way (wire::writeOpeningHello, sent by
// whoever watched the stream for the answer): the server's opening and answer are read after
// `preread`, which may hold them whole, so that nothing waits. Otherwise as openSession.
Status finishOpening(std::unique_ptr<ByteStream> stream, const ConnectionOptions& options,
                     std::unique_ptr<RemoteConnection>* connection, wire::WireRef* root,
                     std::span<const uint8_t> preread);

}  // namespace hq::transport
