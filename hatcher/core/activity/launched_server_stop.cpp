// Stopping one launched server: gracefully through its administration interface once it has
// registered, by ending its process otherwise or when the server does not stop when asked.
#include <new>

#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/activity/launched_servers.h"
#include "hatcher/launch/children/child_rec.h"
#include "hatcher/launch/launched_server_ref.h"
#include "hq/rux.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

// True when the server stopped when asked; its reference is then released.
bool stopGracefully(HatcherState* state, CallCtx* ctx, ChildRec* child, StatusSink* sink) {
  LaunchedServerRef* server = child->serverRef;
  // Asked for first, so that a server without this interface is reported and false sends stopFound
  // on to end the process.
  Status status = server->administration(ctx);
  if (status != HQ_OK) {
    ctx->resultCode = status;
    hqSinkPostMsg(sink, HQ_SEV_ERROR, ctx->callStatus->failCallStatus(ctx, status));
    HQ_LOG_MSG(state->logger, LOG_DEBUG, SHTC_MSG_MAIN_505);
    return false;
  }
  status = server->stopServer(ctx);
  if (status == HQ_OK) {
    // The answer to close does not matter, as the server has already agreed to stop. The pointer
    // is cleared because release may free the object, as LaunchedServerLink does; a later stop
    // then finds no reference.
    server->close(ctx);
    server->release(ctx);
    child->serverRef = nullptr;
    return true;
  }
  ctx->resultCode = status;
  Status answer = ctx->callStatus->failCallStatus(ctx, status);
  // These two answers are only logged, unless the call carries an exception text; then they are
  // posted to the sink like other failures. Either way the result is false and the process is
  // ended.
  bool quiet = (answer == HQ_E_NO_TRAP_FRAME || answer == HQ_E_CALL_ABANDONED) && !ctx->exceptionText;
  if (quiet) HQ_LOG_TEXT(state->logger, LOG_DEBUG, "StopServer returned WOIHQERR");
  else hqSinkPostMsg(sink, HQ_SEV_ERROR, answer);
  HQ_LOG_MSG(state->logger, LOG_DEBUG, SHTC_MSG_MAIN_50A);
  return false;
}

Status stopFound(HatcherState* state, CallCtx* ctx, ChildRec* child, uint8_t graceful, StatusSink* sink) {
  // The order matters: a reference is needed before asking, and only a successful stop skips the
  // termination below. With graceful 0 the server is not asked at all.
  if (graceful && child->serverRef && stopGracefully(state, ctx, child, sink)) return HQ_OK;
  HQ_LOG_MSG(state->logger, LOG_DEBUG, SHTC_MSG_STOP_SERVER, child->serverName,
             child->processIdText ? child->processIdText : u"");
  // A record without a terminate function counts as stopped.
  return child->terminate ? child->terminate(child) : HQ_OK;
}

}  // namespace

Status shtcStopServer(HatcherState* state, const uint8_t key[16], uint8_t graceful, StatusSink* sink) {
  BoundCallCtx bound;
  if (bound.status() != HQ_OK) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, bound.status());
    return bound.status();
  }
  CallCtx* ctx = bound.get();
  Status status;
  MapNode* node = state->launchedServers->hqMapFind(HQ_MAP_HOLD, reinterpret_cast<const char16_t*>(key), 16);
  // An unknown key is an error here, posted and returned, whereas shtcCbServerGone answers HQ_OK
  // for it.
  if (!node) {
    hqSinkPostMsg(sink, HQ_SEV_ERROR, SHTC_E_STOP_SERVER);
    status = SHTC_E_STOP_SERVER;
  } else {
    status = stopFound(state, ctx, static_cast<ChildRec*>(node->value), graceful, sink);
    // The record must stay held until stopFound is done, since it works on the child throughout.
    state->launchedServers->hqMapUnhold(node);
  }
  return status;
}

void shtcLaunchedServersStopStarting(HatcherState* state) {
  HostMap* table = state->launchedServers;
  if (!table) return;
  for (MapNode* node = table->hqMapNext(HQ_MAP_HOLD, nullptr); node;) {
    auto* child = static_cast<ChildRec*>(node->value);
    // One set flag is enough to spare a server: one that has taken a client but not registered is
    // left running.
    bool starting = child && !child->registered && !child->started && !child->tookClient;
    if (starting && child->terminate) child->terminate(child);
    // The next node is fetched while the current one is still held, because the walk continues
    // from it. With nodes A and B, B is held before A is let go.
    MapNode* next = table->hqMapNext(HQ_MAP_HOLD, node);
    table->hqMapUnhold(node);
    node = next;
  }
}

Status shtcCbStopServer(HatcherCallbacks* block, StatusSink* sink, uint8_t graceful,
                        const uint8_t key[16]) {
  return shtcStopServer(block->state, key, graceful, sink);
}

}  // namespace hq
