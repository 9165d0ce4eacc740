#include "platform/rux/transport/session_opening.h"

#include <string.h>

#include <algorithm>
#include <cstring>
#include <sys/socket.h>

#include "platform/rux/transport/socket_io.h"
#include "platform/rux/transport/stream_deadline.h"
#include "platform/rux/wire/frame.h"
#include "platform/rux/wire/opening_bytes.h"

namespace hq::transport {

namespace {

constexpr std::chrono::milliseconds kOpeningTimeout{30000};

Status sendFrame(ByteStream& stream, const ConnectionOptions& options, uint8_t kind,
                 const std::vector<uint8_t>& body) {
  std::vector<uint8_t> bytes;
  if (Status status = wire::writeFrame(wire::Frame{kind, 0, body}, &bytes); status != HQ_OK)
    return status;
  return stream.writeAll(bytes.data(), bytes.size(), options.sendTimeout);
}

template <typename Body>
Status sendBody(ByteStream& stream, const ConnectionOptions& options, uint8_t kind,
                const Body& body) {
  std::vector<uint8_t> bytes;
  if (Status status = wire::encodeBody(body, &bytes); status != HQ_OK) return status;
  return sendFrame(stream, options, kind, bytes);
}

// The bytes of the opening exchange: first those a listener read before it handed the stream
// over, then the stream's. Every read of the exchange ends by the opening's time-out.
class OpeningInput {
 public:
  OpeningInput(ByteStream& stream, std::span<const uint8_t> preread)
      : stream_(stream), preread_(preread), deadline_(stream, kOpeningTimeout) {}

  Status exact(uint8_t* out, size_t size) {
    size_t part = std::min(size, preread_.size());
    if (part != 0) std::memcpy(out, preread_.data(), part);
    preread_ = preread_.subspan(part);
    if (part == size) return HQ_OK;
    Status status = readExact(stream_, out + part, size - part);
    return status != HQ_OK && finished() ? HQ_E_TIMEOUT : status;
  }
  // Ends the time-out: HQ_E_TIMEOUT when it came first and the stream is shut.
  Status finish() { return finished() ? HQ_E_TIMEOUT : HQ_OK; }
  // What the listener read beyond the hello: the first frames of the session.
  std::vector<uint8_t> rest() const { return {preread_.begin(), preread_.end()}; }

 private:
  bool finished() { return deadline_.finish(); }

  ByteStream& stream_;
  std::span<const uint8_t> preread_;
  StreamDeadline deadline_;
};

// One frame of the opening exchange, bounded like every frame before the welcome.
Status receiveFrame(OpeningInput& in, wire::Frame* frame) {
  uint8_t header[wire::kFrameHeaderSize];
  uint32_t length = 0;
  if (Status status = in.exact(header, sizeof header); status != HQ_OK) return status;
  if (Status status =
          wire::readFrameHeader(header, wire::kMaxFrameBodyBeforeWelcome, frame, &length);
      status != HQ_OK)
    return status;
  frame->body.resize(length);
  return in.exact(frame->body.data(), length);
}

Status receiveOpening(OpeningInput& in) {
  uint8_t opening[wire::kOpeningSize];
  uint8_t major = 0, minor = 0;
  if (Status status = in.exact(opening, sizeof opening); status != HQ_OK) return status;
  if (Status status = wire::readOpening(opening, &major, &minor); status != HQ_OK) return status;
  return major == wire::kVersionMajor ? HQ_OK : HQ_E_RUX_VERSION;
}

Status sendOpening(ByteStream& stream, const ConnectionOptions& options) {
  std::vector<uint8_t> opening;
  wire::writeOpening(&opening);
  return stream.writeAll(opening.data(), opening.size(), options.sendTimeout);
}

// Ends a refused opening: the error frame where the peer has seen our opening; the stream closes
// as its owner goes.
Status refuse(ByteStream& stream, const ConnectionOptions& options, Status status, bool answer) {
  if (answer) sendBody(stream, options, wire::kFrameError, wire::ErrorBody{status, std::nullopt});
  return status;
}

// Who the caller is by the transport: the peer process's user on a local socket. Any other
// socket tells no user, though the system answers its credentials query (with uid -1 for TCP).
Status transportIdentity(int fd, PeerIdentity* peer) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      local.ss_family != AF_UNIX)
    return HQ_E_NOT_SUPPORTED;
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof credentials)
    return HQ_E_NOT_SUPPORTED;
  peer->uid = credentials.uid;
  return HQ_OK;
}

Status readHello(ByteStream& stream, OpeningInput& in, ServerEndpoint* endpoint,
                 PeerIdentity* peer) {
  wire::Frame frame;
  Status status = receiveFrame(in, &frame);
  if (status == HQ_OK && frame.kind != wire::kFrameHello) status = HQ_E_RUX_FRAME_KIND;
  wire::Hello hello;
  if (status == HQ_OK) status = wire::decodeBody(frame.body, stream.encrypted(), &hello);
  if (!frame.body.empty())  // it may hold a password
    explicit_bzero(frame.body.data(), frame.body.size());
  if (status != HQ_OK) return status;
  peer->method = hello.method;
  peer->clientHost = hello.clientHost;
  if (hello.method == wire::kHelloTransportIdentity) {
    if (Status identity = endpoint->knownPeer ? HQ_OK : transportIdentity(stream.socket(), peer);
        identity != HQ_OK)
      return identity;
  } else if (!endpoint->admit) {
    return HQ_E_NOT_SUPPORTED;  // only an endpoint that checks passwords takes them
  }
  if (endpoint->admit) return endpoint->admit(hello, peer, endpoint);
  return hello.clsid == endpoint->clsid ? HQ_OK : HQ_E_RUX_CLASS_NOT_REGISTERED;
}

}  // namespace

Status acceptSession(std::unique_ptr<ByteStream> stream, std::span<const uint8_t> preread,
                     const ServerEndpoint& endpoint, const ConnectionOptions& options,
                     std::unique_ptr<RemoteConnection>* connection, PeerIdentity* peer) {
  OpeningInput in(*stream, preread);
  ServerEndpoint chosen = endpoint;
  Status status = receiveOpening(in);
  if (status == HQ_E_RUX_VERSION || status == HQ_OK) {
    if (Status sent = sendOpening(*stream, options); sent != HQ_OK)
      return refuse(*stream, options, sent, false);
  }
  if (status != HQ_OK) return refuse(*stream, options, status, status == HQ_E_RUX_VERSION);
  Status login = readHello(*stream, in, &chosen, peer);
  if (login == HQ_OK) login = in.finish();
  if (login != HQ_OK)
    return refuse(*stream, options, login, login != HQ_E_TIMEOUT && login != HQ_E_CLOSED);

  ByteStream& io = *stream;
  auto made = std::make_unique<RemoteConnection>(std::move(stream), options, wire::kMaxFrameBody);
  wire::WireRef root;
  if (Status exported = made->exportObject(chosen.root, chosen.rootIid, &root);
      exported != HQ_OK)
    return exported;  // the connection closes the stream
  wire::Welcome welcome{chosen.sessionId, wire::kMaxFrameBody, root.exportId, root.iid};
  if (Status sent = sendBody(io, options, wire::kFrameWelcome, welcome); sent != HQ_OK)
    return sent;
  made->start(in.rest());
  *connection = std::move(made);
  return HQ_OK;
}

Status openSession(std::unique_ptr<ByteStream> stream, const wire::Hello& hello,
                   const ConnectionOptions& options,
                   std::unique_ptr<RemoteConnection>* connection, wire::WireRef* root,
                   std::span<const uint8_t> preread) {
  std::vector<uint8_t> request;
  Status status = wire::writeOpeningHello(hello, &request);
  if (status == HQ_OK) status = stream->writeAll(request.data(), request.size(), options.sendTimeout);
  if (status != HQ_OK) return status;
  return finishOpening(std::move(stream), options, connection, root, preread);
}

Status finishOpening(std::unique_ptr<ByteStream> stream, const ConnectionOptions& options,
                     std::unique_ptr<RemoteConnection>* connection, wire::WireRef* root,
                     std::span<const uint8_t> preread) {
  OpeningInput in(*stream, preread);
  Status status = receiveOpening(in);
  wire::Frame answer;
  // A server of another version still answers with an error frame after its opening.
  if (status == HQ_OK || status == HQ_E_RUX_VERSION) {
    Status received = receiveFrame(in, &answer);
    if (received != HQ_OK) status = received;
  }
  if (status == HQ_OK) status = in.finish();
  if (status == HQ_OK && answer.kind == wire::kFrameError) {
    wire::ErrorBody error;
    status = wire::decodeBody(answer.body, &error);
    if (status == HQ_OK) status = error.status;
  } else if (status == HQ_OK && answer.kind != wire::kFrameWelcome) {
    status = HQ_E_RUX_FRAME_KIND;
  }
  wire::Welcome welcome;
  if (status == HQ_OK) status = wire::decodeBody(answer.body, &welcome);
  if (status != HQ_OK) return status;

  auto made = std::make_unique<RemoteConnection>(std::move(stream), options, wire::kMaxFrameBody);
  made->start(in.rest());
  *root = wire::WireRef{wire::kRefSenderExport, welcome.rootExport, welcome.rootIid};
  *connection = std::move(made);
  return HQ_OK;
}

}  // namespace hq::transport
