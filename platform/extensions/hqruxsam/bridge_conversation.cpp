#include "platform/extensions/hqruxsam/bridge_conversation.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include "hq/kernel.h"
#include "hq/rux.h"
#include "hq/status_sink.h"
#include "platform/extensions/hqruxsam/bridge_request.h"
#include "platform/extensions/hqruxsam/connection.h"
#include "platform/rux/transport/plain_stream.h"
#include "platform/rux/transport/tls_stream.h"
#include "runtime/frame/module_frame.h"

namespace hq {
namespace {

uint8_t failConversation(BridgeConversation* self, Status status, uint32_t) {
  if (!self->finalStatus) self->finalStatus = status ? status : HQ_E_CLOSED;
  return 0;
}

}  // namespace

BridgeState::BridgeState(ConnectionImpl* connection, const std::vector<uint8_t>& request,
                         std::vector<uint8_t> after)
    : preread(std::move(after)) {
  conversation.fail = failConversation;
  conversation.connection = connection;
  conversation.versionMajor = request[kBridgeVersionMajorAt];
  conversation.versionMinor = request[kBridgeVersionMinorAt];
}

BridgeState::~BridgeState() {
  if (conversation.replySink) conversation.replySink->release();
}

void settleBridge(ConnectionImpl& connection, BridgeState& bridge) {
  if (connection.closing()) return;  // the handler answered the client itself
  BridgeConversation& conversation = bridge.conversation;
  Status status = conversation.finalStatus;
  if (!status && conversation.findServer) {
    // The entries that launch or redirect to the server found are not served yet.
    status = conversation.findServer(&conversation, nullptr);
    if (!status) status = HQ_E_NOT_SUPPORTED;
  }
  if (!status) status = handOverToRuntime(connection, bridge.preread);
  if (status) connection.end(status);
}

Status handOverToRuntime(ConnectionImpl& connection, const std::vector<uint8_t>& preread) {
  // An encrypted connection takes its TLS session along, and the runtime reads first what the
  // listener decrypted and nobody read.
  std::vector<uint8_t> first = preread;
  SSL* ssl = nullptr;
  if (Status released = connection.releaseTls(&ssl, &first); released != HQ_OK) return released;
  int fd = connection.descriptor() < 0 ? -1 : ::fcntl(connection.descriptor(), F_DUPFD_CLOEXEC, 0);
  auto* runtime = fd < 0 ? nullptr
                         : static_cast<RuxExtension*>(
                               hqKernel->hqExtLoad(u"hqruxen", 7, hqKernel->statusSink()));
  if (!runtime) {
    SSL_free(ssl);
    if (fd >= 0) ::close(fd);
    return fd < 0 ? HQ_E_SOCKET : HQ_E_RUX_SESSION_UNAVAILABLE;
  }
  connection.markHandedOver();
  std::unique_ptr<ByteStream> stream =
      ssl ? transport::tlsServerStream(fd, ssl) : transport::plainStream(fd);
  Status status = runtime->serveConnection(stream.release(), first.data(), first.size(),
                                           connection.peerAddress, connection.peerAddressLength);
  runtime->release();
  // The runtime has the socket now, whatever it answered; the listener's copy closes at the end.
  connection.end(status ? status : HQ_E_NO_MORE);
  return HQ_OK;
}

}  // namespace hq
