// A Bridge launch whose start waits for its server (a grid job to run, a server to connect back
// and take its client by redirect) runs on the hatcher's launch pool while its client is parked:
// a listener thread held for the launch would be missing for the Connect Back it waits for, so
// that clients arriving together would all wait out their launch time-out.
#include <memory>
#include <string>

#include "hatcher/config/server_def.h"
#include "hatcher/core/bridge/bridge_entry.h"
#include "hatcher/core/bridge/bridge_protocol.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/launch/launch_service.h"
#include "hq/hqruxsam.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

// The connection's reference from the queueing until the resume has been asked, so the
// conversation outlives the launch whatever ends the connection meanwhile.
class AsideLaunch {
 public:
  AsideLaunch(BridgeConversation* conversation, const char16_t* host, uint32_t hostLength)
      : conversation_(conversation), hostGiven_(host != nullptr), host_(host ? host : u"", hostLength) {
    conversation_->connection->addRef();
  }
  ~AsideLaunch() { conversation_->connection->release(); }
  AsideLaunch(const AsideLaunch&) = delete;
  AsideLaunch& operator=(const AsideLaunch&) = delete;

  BridgeConversation* conversation() const { return conversation_; }
  const char16_t* host() const { return hostGiven_ ? host_.c_str() : nullptr; }
  uint32_t hostLength() const { return static_cast<uint32_t>(host_.size()); }

 private:
  BridgeConversation* conversation_;
  bool hostGiven_;
  std::u16string host_;
};

// The launch under the locks an entry takes, taken again: the configuration may have been
// replaced, or the application server refreshed, since the client was parked.
Status launchLocked(const AsideLaunch& launch, CallCtx* ctx) {
  BridgeConversation* conversation = launch.conversation();
  BridgeEntryHold hold;
  Status status = HQ_OK;
  if (!shtcBridgeEntryOpen(conversation, ctx, BridgeEntryKind::LaunchAside, &hold, &status) ||
      !shtcBridgeEntryLock(conversation, ctx, BridgeEntryKind::LaunchAside, &hold, &status))
    return status;
  status = shtcBridgeLaunchNow(conversation, ctx, hold.server, launch.host(), launch.hostLength());
  shtcBridgeEntryClose(&hold);
  return status;
}

// The messages for the client go to a sink of their own, which becomes the conversation's reply
// sink (the refusal's messages) unless it has one.
Status run(HatcherState* state, const AsideLaunch& launch) {
  BoundCallCtx bound;
  if (bound.status() != HQ_OK) return bound.status();
  CallCtx* ctx = bound.get();
  SinkAttrs attrs;
  StatusSink* messages = state->kernel->hqSinkCreate(&attrs, nullptr, nullptr);
  StatusSink* own = ctx->sink;
  if (messages) ctx->sink = messages;
  Status status = launchLocked(launch, ctx);
  ctx->sink = own;
  BridgeConversation* conversation = launch.conversation();
  if (!conversation->replySink) conversation->replySink = messages;
  else if (messages) messages->release();
  return status;
}

}  // namespace

bool shtcBridgeLaunchAside(BridgeConversation* conversation, ServerDef* server, const char16_t* host,
                           uint32_t hostLength) {
  auto* state = static_cast<HatcherState*>(conversation->state);
  if (!state->launchPool || !conversation->resume || !conversation->connection ||
      !server->launchService || !server->launchService->startWaits())
    return false;
  auto* launch = new AsideLaunch(conversation, host, hostLength);
  BridgeEntry entry = conversation->obtainServer;
  // Set before the queueing: the pool may run the launch and resume the client at once.
  conversation->obtainServer = shtcBridgeLaunchOutcome;
  if (state->launchPool->queue(launch, 0, 0, nullptr) == HQ_OK) return true;
  conversation->obtainServer = entry;
  delete launch;
  return false;
}

Status shtcBridgeLaunchOutcome(BridgeConversation* conversation, CallCtx*) {
  return conversation->parkedOutcome;
}

Status shtcBridgeLaunchWorker(void* context, void* item, WorkerPool*, WorkCompletion* completion) {
  std::unique_ptr<AsideLaunch> launch(static_cast<AsideLaunch*>(item));
  BridgeConversation* conversation = launch->conversation();
  conversation->parkedOutcome = run(static_cast<HatcherState*>(context), *launch);
  conversation->resume(conversation);
  launch.reset();
  return completion->complete(completion);
}

}  // namespace hq
