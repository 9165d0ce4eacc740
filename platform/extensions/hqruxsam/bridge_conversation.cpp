#include "platform/extensions/hqruxsam/bridge_conversation.h"

#include <string.h>

#include <chrono>
#include <new>
#include <string_view>

#include "hq/call_ctx.h"
#include "hq/identity_service.h"
#include "hq/kernel.h"
#include "hq/rux.h"
#include "hq/status_sink.h"
#include "platform/extensions/hqruxsam/bridge_answer.h"
#include "platform/extensions/hqruxsam/bridge_entries.h"
#include "platform/extensions/hqruxsam/bridge_request.h"
#include "platform/extensions/hqruxsam/connection.h"
#include "platform/extensions/hqruxsam/runtime_opening.h"
#include "platform/extensions/hqruxsam/stream_handover.h"
#include "runtime/frame/module_frame.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

// The wait for the hand-over ended (the stage is past Waiting): a launched server has the
// client, or the client is refused at the connection's end.
void endWait(BridgeState& bridge, Status status, bool handedOver) {
  auto* connection = static_cast<ConnectionImpl*>(bridge.conversation.connection);
  if (!handedOver) {
    connection->end(status);
  } else if (connection->encrypted) {
    connection->startRelay();
  } else {
    connection->markHandedOver();
    connection->end(HQ_E_CLOSED);
  }
}

uint8_t failConversation(BridgeConversation* self, Status status, uint32_t) {
  BridgeState& bridge = bridgeStateOf(*self);
  status = status ? status : HQ_E_CLOSED;
  const bool handedOver = status == HQ_E_CLOSED && self->handOverState == 2;
  bool waiting;
  {
    std::lock_guard<std::mutex> lock(bridge.mutex);
    if (bridge.stage == BridgeState::Stage::Entries) {
      // The entries' own thread: the listener acts on it once the entry returns.
      Status& first =
          std::this_thread::get_id() == bridge.entriesThread ? self->finalStatus : bridge.lateStatus;
      if (!first) {
        first = status;
        if (&first == &bridge.lateStatus) bridge.lateHandOver = handedOver;
      } else if (handedOver) {
        self->handOverState = 0;
      }
      return 0;
    }
    // The first one stays: a hand-over that comes after the wait ended has no client to take.
    if (self->finalStatus) {
      if (handedOver) self->handOverState = 0;
      return 0;
    }
    self->finalStatus = status;
    waiting = bridge.stage == BridgeState::Stage::Waiting;
    bridge.stage = BridgeState::Stage::Settled;
    bridge.refuseAtEnd = waiting && !handedOver;
  }
  // This listener ends the connection itself, so the caller never has to release it.
  if (waiting) {
    endWait(bridge, status, handedOver);
  } else {
    auto* connection = static_cast<ConnectionImpl*>(self->connection);
    if (handedOver) connection->markHandedOver();
    connection->end(status);
  }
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
  if (credential && credentialLength && !connection->encrypted)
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
// those of the entries' sink).
void sendRefusal(ConnectionImpl& connection, BridgeState& bridge, Status status) {
  std::vector<BridgeMessage> messages;
  collectPosts(bridge.conversation.replySink, &messages);
  collectPosts(bridge.entrySink, &messages);
  std::vector<uint8_t> answer = bridgeRefusal(status, messages);
  connection.send(answer.data(), answer.size(), 0);
  std::u16string why;
  for (const BridgeMessage& message : messages) why += (why.empty() ? u"" : u" ") + message.text;
  connection.host().logRefusal(connection, status, why);
}

// The connection ends once the refusal has gone.
void refuse(ConnectionImpl& connection, BridgeState& bridge, Status status) {
  sendRefusal(connection, bridge, status);
  connection.end(status);
}

uint32_t handOverTimeout(const BridgeConversation& conversation) {
  return conversation.handOverTimeoutMs ? conversation.handOverTimeoutMs
                                        : HQ_HAND_OVER_TIMEOUT_DEFAULT_MS;
}

// After the entries: a conversation whose server was obtained waits for the hand-over, unless a
// fail from another thread came while they ran; any other ends as the entries decided.
void settleStage(ConnectionImpl& connection, BridgeState& bridge, bool obtained) {
  Status late;
  bool lateHandOver;
  {
    std::lock_guard<std::mutex> lock(bridge.mutex);
    late = bridge.lateStatus;
    lateHandOver = bridge.lateHandOver;
    if (!obtained) {
      bridge.stage = BridgeState::Stage::Settled;
      return;
    }
    if (!late) {
      bridge.stage = BridgeState::Stage::Waiting;
      connection.awaitHandOver(std::chrono::steady_clock::now() +
                               std::chrono::milliseconds(handOverTimeout(bridge.conversation)));
      return;
    }
    bridge.stage = BridgeState::Stage::Settled;
    bridge.conversation.finalStatus = late;
    bridge.refuseAtEnd = !lateHandOver;
  }
  endWait(bridge, late, lateHandOver);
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

// The handler's wake of a parked conversation: a callback thread runs it.
void resumeConversation(BridgeConversation* self) {
  static_cast<ConnectionImpl*>(self->connection)->resumeParked();
}

// After the entries ran (first or resumed): a parked conversation waits for its handler, unless
// a fail from another thread came while they ran; any other settles.
void afterEntries(ConnectionImpl& connection, BridgeState& bridge, BridgeOutcome outcome) {
  BridgeConversation& conversation = bridge.conversation;
  if (outcome.kind == BridgeOutcome::Parked) {
    std::lock_guard<std::mutex> lock(bridge.mutex);
    if (!bridge.lateStatus) {
      bridge.stage = BridgeState::Stage::Parked;
      return;
    }
    outcome = {BridgeOutcome::Refused, bridge.lateStatus};
  }
  settleStage(connection, bridge, outcome.kind == BridgeOutcome::Waiting);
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
    case BridgeOutcome::Parked: break;
  }
}

}  // namespace

BridgeState::BridgeState(ConnectionImpl* connection, std::vector<uint8_t>* request,
                         std::vector<uint8_t> after)
    : packet(request), preread(std::move(after)) {
  conversation.fail = failConversation;
  conversation.redirect = redirectClient;
  conversation.resume = resumeConversation;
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
  if (conversation.credential) conversation.credential->release();
  if (conversation.replySink) conversation.replySink->release();
  if (entrySink) entrySink->release();
  explicit_bzero(packet->data(), packet->size());
}

BridgeState& bridgeStateOf(BridgeConversation& conversation) {
  return *reinterpret_cast<BridgeState*>(reinterpret_cast<char*>(&conversation) -
                                         offsetof(BridgeState, conversation));
}

void settleBridge(ConnectionImpl& connection, BridgeState& bridge) {
  if (connection.closing()) return;  // the handler answered the client itself
  BridgeConversation& conversation = bridge.conversation;
  if (!conversation.finalStatus && !conversation.findServer) {
    settleStage(connection, bridge, false);
    gatherRemoteCallHello(connection, bridge);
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
  afterEntries(connection, bridge, outcome);
}

void resumeBridge(ConnectionImpl& connection, BridgeState& bridge) {
  {
    std::lock_guard<std::mutex> lock(bridge.mutex);
    if (bridge.stage != BridgeState::Stage::Parked || connection.closing()) return;
    bridge.stage = BridgeState::Stage::Entries;
    bridge.entriesThread = std::this_thread::get_id();
  }
  BridgeOutcome outcome;
  {
    RuntimeContextSource contexts(bridge.entrySink);
    outcome = resumeBridgeEntries(bridge.conversation, contexts);
  }
  afterEntries(connection, bridge, outcome);
}

void bridgeWaitEnded(BridgeState& bridge, Status status) {
  {
    std::lock_guard<std::mutex> lock(bridge.mutex);
    if (bridge.stage != BridgeState::Stage::Waiting) return;
    bridge.stage = BridgeState::Stage::Settled;
    bridge.conversation.finalStatus = status;
    bridge.refuseAtEnd = true;
  }
  BridgeNotice timedOut = bridge.conversation.handOverTimedOut;
  if (status == HQ_E_TIMEOUT && timedOut) timedOut(&bridge.conversation);
  endWait(bridge, status, false);
}

void bridgeFarewell(ConnectionImpl& connection, BridgeState& bridge) {
  Status status;
  SecurityCredential* credential;
  bool refuse;
  {
    std::lock_guard<std::mutex> lock(bridge.mutex);
    refuse = bridge.refuseAtEnd;
    bridge.refuseAtEnd = false;
    status = bridge.conversation.finalStatus;
    credential = bridge.conversation.credential;
    bridge.conversation.credential = nullptr;
  }
  if (credential) credential->release();
  if (refuse) sendRefusal(connection, bridge, status);
}

Status handOverToRuntime(ConnectionImpl& connection, const std::vector<uint8_t>& preread) {
  auto* runtime =
      static_cast<RuxExtension*>(hqKernel->hqExtLoad(u"hqruxen", 7, hqKernel->statusSink()));
  if (!runtime) return HQ_E_RUX_SESSION_UNAVAILABLE;
  // The runtime reads first what the listener read and nobody took.
  std::vector<uint8_t> first = preread;
  std::unique_ptr<ByteStream> stream;
  if (Status detached = detachStream(connection, &stream, &first); detached != HQ_OK) {
    runtime->release();
    return detached;
  }
  Status status = runtime->serveConnection(stream.release(), first.data(), first.size(),
                                           connection.peerAddress, connection.peerAddressLength);
  runtime->release();
  // The runtime has the socket now, whatever it answered; the listener's copy closes at the end.
  connection.end(status ? status : HQ_E_NO_MORE);
  return HQ_OK;
}

}  // namespace hq
