// A version-2 launched server is registered on its Connect Back connection, and no thread waits
// for it: the hatcher's remote-call opening and hello go out on the listener's connection, and
// the server's opening and welcome are gathered on readiness under the listener's answer deadline
// (a record that holds the child). Once they are whole the socket leaves the listener as a
// stream, and the runtime's session, whose opening then reads only what came, carries
// SetActivity, whose answer ends the registration on the connection's thread (or its deadline,
// the launch time-out, on the runtime's reaper).
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "hatcher/core/activity/launched_registration.h"
#include "hatcher/core/connect_back/callback_protocol.h"
#include "hatcher/core/conversation_record.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/operator/operator_peer.h"
#include "hatcher/launch/children/child_rec.h"
#include "hatcher/launch/launch_time_out.h"
#include "hq/byte_stream.h"
#include "hq/launched_server_iface.h"
#include "platform/rux/wire/opening_bytes.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

using WelcomeClock = std::chrono::steady_clock;

constexpr uint32_t kAfterWelcomeMax = 64 * 1024;

struct WelcomeWait {
  ConversationRecord header;  // freeWelcomeWait, welcomeReady, welcomeAbort
  HatcherState* state;
  // The child is held until its registration ended, as the hand-over's answer wait holds it.
  MapNode* held;
  WelcomeClock::time_point deadline;  // the listener's: an abort before it is the server's end
  uint32_t registrationMs;            // SetActivity's bound: the definition's launch time-out
  std::vector<uint8_t> welcome;       // the server's opening and first frame, as they came
};

Status freeWelcomeWait(ConversationRecord* header) {
  auto* wait = reinterpret_cast<WelcomeWait*>(header);
  HatcherState* state = wait->state;
  if (wait->held) state->launchedServers->hqMapUnhold(wait->held);
  wait->~WelcomeWait();
  state->pool->hqPoolFree(wait);
  return HQ_OK;
}

// A server that took its client may end with that client's session before its welcome: that
// is its end, not a failure.
void logWelcomeEnd(HatcherState* state, const ChildRec* child, Status status) {
  bool ended = status == HQ_E_CLOSED && child->tookClient;
  HQ_LOG_MSG(state->logger, ended ? LOG_DEBUG : LOG_ERROR, status);
}

// The wait is over: its record goes, and the child's hold comes back to the caller.
MapNode* endWelcomeWait(ListenerConnection* connection, std::vector<uint8_t>* welcome) {
  auto* wait = reinterpret_cast<WelcomeWait*>(connection->record);
  MapNode* node = std::exchange(wait->held, nullptr);
  if (welcome) welcome->swap(wait->welcome);
  connection->record = nullptr;
  freeWelcomeWait(&wait->header);
  return node;
}

// The welcome came whole: the socket leaves the listener, with what came after it, for the
// runtime's session, and the registration takes the child's hold. HQ_OK once it is the
// registration's.
Status openRegistration(HatcherState* state, MapNode* node, ListenerConnection* connection,
                        std::vector<uint8_t> welcome, uint32_t registrationMs) {
  size_t have = welcome.size();
  welcome.resize(have + kAfterWelcomeMax);
  uint32_t size = 0;
  ByteStream* stream = nullptr;
  Status status = state->listener->takeStream(connection, &stream, welcome.data() + have,
                                              kAfterWelcomeMax, &size);
  LaunchedRegistrationDone* pending =
      status == HQ_OK ? shtcCallbackRegistrationDone(state, node) : nullptr;
  if (status == HQ_OK && !pending) {
    delete stream;
    status = HQ_E_NOMEM;
  }
  if (status != HQ_OK) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, status);
    return status;
  }
  shtcLaunchedRegister(state, static_cast<ChildRec*>(node->value), stream, welcome.data(),
                       uint32_t(have + size), registrationMs, pending);
  return HQ_OK;
}

void welcomeReady(ListenerService* listener, ListenerEvent* event) {
  ListenerConnection* connection = shtcFindReported(listener, event);
  if (!connection) return;
  auto* wait = reinterpret_cast<WelcomeWait*>(connection->record);
  HatcherState* state = wait->state;
  uint32_t registrationMs = wait->registrationMs;
  std::vector<uint8_t>& bytes = wait->welcome;
  size_t have = bytes.size();
  bytes.resize(have + wire::openingFrameMissing(bytes));
  uint64_t count = bytes.size() - have;
  Status status = connection->read(bytes.data() + have, &count, HQ_READ_NOW, 0);
  bytes.resize(have + count);
  // Nothing more yet: the next report comes with the bytes, the deadline runs on.
  if (status == HQ_OK && wire::openingFrameMissing(bytes) != 0) return connection->release();
  connection->awaitAnswer(0);
  std::vector<uint8_t> welcome;
  MapNode* node = endWelcomeWait(connection, &welcome);
  auto* child = static_cast<ChildRec*>(node->value);
  if (status != HQ_OK) logWelcomeEnd(state, child, status);
  else status = openRegistration(state, node, connection, std::move(welcome), registrationMs);
  if (status != HQ_OK) {
    shtcCallbackRegistered(state, child, status);
    connection->close();
    state->launchedServers->hqMapUnhold(node);
  }
  connection->release();
}

// The server reset or closed the connection, or its deadline passed.
void welcomeAbort(ListenerService* listener, ListenerEvent* event, StatusSink*) {
  ListenerConnection* connection = shtcFindReported(listener, event);
  if (!connection) return;
  auto* wait = reinterpret_cast<WelcomeWait*>(connection->record);
  HatcherState* state = wait->state;
  Status status = WelcomeClock::now() >= wait->deadline ? HQ_E_TIMEOUT : HQ_E_CLOSED;
  MapNode* node = endWelcomeWait(connection, nullptr);
  auto* child = static_cast<ChildRec*>(node->value);
  logWelcomeEnd(state, child, status);
  shtcCallbackRegistered(state, child, status);
  state->launchedServers->hqMapUnhold(node);
  connection->close();
  connection->release();
}

// The hatcher's opening and hello: the launched server's object asked for, the hatcher's host as
// the client's.
Status sendRegistrationOpening(HatcherState* state, ListenerConnection* connection) {
  wire::Hello hello;
  hello.clsid = launched::kLaunchedServerObject;
  if (state->hostName) hello.clientHost.assign(state->hostName, size_t(state->hostNameLength));
  std::vector<uint8_t> request;
  Status status = wire::writeOpeningHello(hello, &request);
  return status == HQ_OK ? connection->send(request.data(), request.size(), 0) : status;
}

Status awaitWelcome(HatcherState* state, ChildRec* child, ListenerConnection* connection) {
  auto* wait = shtcNewConversation<WelcomeWait>(state, {freeWelcomeWait, welcomeReady, welcomeAbort});
  if (!wait) return HQ_E_NOMEM;
  wait->state = state;
  wait->held = shtcCallbackFindChild(state, child->childId, child->serverUuid);
  wait->deadline =
      WelcomeClock::now() + std::chrono::milliseconds(HQ_LISTENER_READ_TIMEOUT_MS);
  wait->registrationMs = uint32_t(shtcLaunchTimeOutMs(child->serverDef));
  Status status = wait->held ? sendRegistrationOpening(state, connection) : HQ_E_SERVER_ENDED;
  if (status != HQ_OK) {
    freeWelcomeWait(&wait->header);
    return status;
  }
  connection->record = &wait->header;
  connection->mode = HQ_CONV_MODE_CONNECT_BACK;
  return connection->awaitAnswer(HQ_LISTENER_READ_TIMEOUT_MS);
}

}  // namespace

Status shtcCallbackRegister(HatcherState* state, CallCtx*, ChildRec* child,
                            ListenerConnection* connection) {
  Status status = awaitWelcome(state, child, connection);
  if (status == HQ_OK) return HQ_OK;
  // A server whose short session ended at once may close its connection, or end, before its
  // registration is opened: that is its end, not the hatcher's fault.
  const bool serverWentFirst = status == HQ_E_CLOSED || status == HQ_E_SERVER_ENDED;
  HQ_LOG_MSG(state->logger, serverWentFirst ? LOG_WARN : LOG_ERROR, status);
  return shtcCallbackRegistered(state, child, status);
}

}  // namespace hq
