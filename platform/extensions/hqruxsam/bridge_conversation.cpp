#include "platform/extensions/hqruxsam/bridge_conversation.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <string_view>

#include "hq/call_ctx.h"
#include "hq/kernel.h"
#include "hq/rux.h"
#include "hq/status_sink.h"
#include "platform/extensions/hqruxsam/bridge_answer.h"
#include "platform/extensions/hqruxsam/bridge_entries.h"
#include "platform/extensions/hqruxsam/bridge_request.h"
#include "platform/extensions/hqruxsam/connection.h"
#include "platform/rux/transport/plain_stream.h"
#include "platform/rux/transport/tls_stream.h"
#include "runtime/frame/module_frame.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

BridgeState& stateOf(BridgeConversation* conversation) {
  return *reinterpret_cast<BridgeState*>(reinterpret_cast<char*>(conversation) -
                                         offsetof(BridgeState, conversation));
}

uint8_t failConversation(BridgeConversation* self, Status status, uint32_t) {
  if (self->finalStatus) return 0;
  self->finalStatus = status ? status : HQ_E_CLOSED;
  BridgeState& bridge = stateOf(self);
  if (!bridge.settled) return 0;  // the conversation's end follows the entries
  // A launched server took the client (or gave up on it): this side of the connection ends now.
  auto* connection = static_cast<ConnectionImpl*>(self->connection);
  if (self->handOverState == 2) connection->markHandedOver();
  connection->end(self->finalStatus);
  return 0;
}

std::u16string_view viewOf(const char16_t* text, uint32_t length) {
  return text ? std::u16string_view(text, length) : std::u16string_view();
}

Status redirectClient(BridgeConversation* self, CallCtx*, const char16_t* serverId,
                      uint32_t serverIdLength, const char16_t* host, uint32_t hostLength,
                      uint32_t port, const char16_t* identity, uint32_t identityLength,
                      const char16_t* credential, uint32_t credentialLength) {
  auto* connection = static_cast<ConnectionImpl*>(self->connection);
  if (credential && credentialLength && !connection->encrypted())
    return HQ_E_BRIDGE_CLEAR_CREDENTIAL;
  std::vector<uint8_t> answer;
  Status status = bridgeRedirect(viewOf(serverId, serverIdLength), viewOf(host, hostLength), port,
                                 viewOf(identity, identityLength),
                                 viewOf(credential, credentialLength), &answer);
  if (status == HQ_OK) status = connection->send(answer.data(), answer.size(), 0);
  explicit_bzero(answer.data(), answer.size());  // the credential
  if (status != HQ_OK) return status;
  connection->close();
  self->replied = 1;
  return HQ_E_NO_MORE;
}

void collectPosts(StatusSink* sink, std::vector<BridgeMessage>* messages) {
  if (!sink) return;
  sink->hqSinkEachPost(
      [](void* context, uint32_t severity, uint32_t msgId, const char16_t* text, uint64_t length) {
        static_cast<std::vector<BridgeMessage>*>(context)->push_back(
            {msgId, severity, std::u16string(text, length)});
      },
      messages);
}

// The client learns why: the status, then the messages posted for it (the reply sink's, then
// those of the entries' sink). The connection ends once the answer has gone.
void refuse(ConnectionImpl& connection, BridgeState& bridge, Status status) {
  std::vector<BridgeMessage> messages;
  collectPosts(bridge.conversation.replySink, &messages);
  collectPosts(bridge.entrySink, &messages);
  std::vector<uint8_t> answer = bridgeRefusal(status, messages);
  connection.send(answer.data(), answer.size(), 0);
  connection.end(status);
}

// The entries' context: one of the runtime's session factory, bound when an entry first needs one,
// whose sink is the conversation's sink of messages for the client while the entries run.
class RuntimeContextSource final : public BridgeContextSource {
 public:
  explicit RuntimeContextSource(StatusSink* sink) : sink_(sink) {}
  ~RuntimeContextSource() {
    if (!bound_) return;
    bound_->sink = ownSink_;
    hqRuxCtxEnd(bound_);
  }
  RuntimeContextSource(const RuntimeContextSource&) = delete;
  RuntimeContextSource& operator=(const RuntimeContextSource&) = delete;

  CallCtx* context(Status* status) override {
    if (bound_) return bound_;
    auto* ctx = new (storage_) CallCtx;
    *status = hqRuxSessionBind(ctx, sizeof(storage_), nullptr);
    if (*status != HQ_OK) return nullptr;
    bound_ = ctx;
    ownSink_ = ctx->sink;
    ctx->sink = sink_;
    return ctx;
  }

 private:
  static_assert(HQ_CALL_CTX_SIZE <= 256);
  StatusSink* sink_;
  CallCtx* bound_ = nullptr;
  StatusSink* ownSink_ = nullptr;
  alignas(16) unsigned char storage_[256];
};

}  // namespace

BridgeState::BridgeState(ConnectionImpl* connection, std::vector<uint8_t>* request,
                         std::vector<uint8_t> after)
    : packet(request), preread(std::move(after)) {
  conversation.fail = failConversation;
  conversation.redirect = redirectClient;
  conversation.connection = connection;
  conversation.versionMajor = (*request)[kBridgeVersionMajorAt];
  conversation.versionMinor = (*request)[kBridgeVersionMinorAt];
  conversation.packet = request->data();
  conversation.packetLength = uint32_t(request->size());
  conversation.details = &details;
  if (Status status = parseBridgeFields(request->data(), request->size(), &fields))
    conversation.fail(&conversation, status, 0);
  else
    takeBridgeFields(fields, &conversation, &details);
}

BridgeState::~BridgeState() {
  if (conversation.replySink) conversation.replySink->release();
  if (entrySink) entrySink->release();
  explicit_bzero(packet->data(), packet->size());
}

void settleBridge(ConnectionImpl& connection, BridgeState& bridge) {
  if (connection.closing()) return;  // the handler answered the client itself
  BridgeConversation& conversation = bridge.conversation;
  if (!conversation.finalStatus && !conversation.findServer) {
    bridge.settled = true;
    if (Status status = handOverToRuntime(connection, bridge.preread)) connection.end(status);
    return;
  }
  if (!bridge.entrySink) {
    SinkAttrs attrs;
    bridge.entrySink = hqKernel->hqSinkCreate(&attrs, nullptr, nullptr);
  }
  BridgeOutcome outcome;
  {
    RuntimeContextSource contexts(bridge.entrySink);
    outcome = runBridgeEntries(conversation, bridge.entrySink, contexts);
  }
  bridge.settled = true;
  if (conversation.relisten) {
    BridgeNotice relisten = conversation.relisten;
    conversation.relisten = nullptr;
    relisten(&conversation);
  }
  switch (outcome.kind) {
    case BridgeOutcome::Refused: refuse(connection, bridge, outcome.status); break;
    case BridgeOutcome::Answered: if (!connection.closing()) connection.end(HQ_E_NO_MORE); break;
    case BridgeOutcome::Unanswered: connection.end(HQ_E_CLOSED); break;
    case BridgeOutcome::Waiting: break;  // the launched server takes the client
  }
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
