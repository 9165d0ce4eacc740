// Marking a launched server closed (its definition or configuration went) and the hosting
// program's notice that a launched server went away.
#include <new>
#include <optional>

#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/activity/launched_servers.h"
#include "hatcher/launch/children/child_rec.h"
#include "hatcher/launch/launched_server_ref.h"
#include "hq/hqruxsam.h"
#include "runtime/frame/log.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

// The Connect Back connection is closed by whoever sets its status first.
bool cancelConnection(ChildRec* child) {
  uint32_t open = 0;
  // The exchange succeeds only from 0, so of two callers at once just one gets true and closes.
  // Without a connection the status stays as it is. True also means the caller must release the
  // connection, as shtcCbServerGone does.
  if (!child->callbackConnection || !child->callbackStatus.compare_exchange_strong(open, HQ_E_CLOSED))
    return false;
  child->callbackConnection->close();
  return true;
}

// Tells a registered server it is abandoned; true when it keeps its generation (no stop asked
// and the notice arrived).
bool tellServer(ChildRec* child, CallCtx* ctx, uint8_t stop, uint8_t final) {
  LaunchedServerRef* server = child->serverRef;
  Status status = server->abandon(ctx);
  // Without stop, the answer to the notice decides. With stop it is ignored and the result is
  // false, so markClosed goes on to cut the connection.
  if (!stop) return status == HQ_OK;
  if (server->administration(ctx) != HQ_OK) return false;
  // With final 1 and port 0 the server is stopped at once; with final 1 and port 5000, or with
  // final 0, the stop is deferred.
  if (!final || child->port) server->deferredStopServer(ctx);
  else server->stopServer(ctx);
  return false;
}

Status markClosed(HatcherState* state, CallCtx* ctx, ChildRec* child, uint8_t stop, uint8_t final,
                  bool* cancelled) {
  *cancelled = false;
  double generation = state->generation.load();
  // A record of another generation is left untouched and uncounted. This also stops a second pass
  // over a record whose generation was set to 0 below, while the current generation is not 0.
  if (child->configGeneration != generation || generation != generation) return HQ_OK;
  HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_LAUNCHED_SERVER_CLOSED, child->serverName,
             child->processIdText ? child->processIdText : u"");
  child->closed = 1;
  // The server moves from one count to the other: 5 running and 2 abandoned become 4 and 3. This
  // happens before the server is told, so a failed notice does not undo it.
  state->serversRunning.fetch_sub(1);
  state->abandonedRunning.fetch_add(1);
  state->abandonedTotal.fetch_add(1);
  Status status = HQ_OK;
  bool kept = false;
  if (child->serverRef) {
    // Declared outside the inner block because tellServer still uses the context after that block
    // ends. If binding fails, the server is not told, and its connection is cancelled below.
    std::optional<BoundCallCtx> own;
    if (!ctx) {
      own.emplace();
      status = own->status();
      if (status != HQ_OK) HQ_LOG_MSG(state->logger, LOG_ERROR, status);
    }
    if (status == HQ_OK) kept = tellServer(child, ctx ? ctx : own->get(), stop, final);
  }
  if (kept) return HQ_OK;
  *cancelled = cancelConnection(child);
  child->configGeneration = 0;
  return status;
}

}  // namespace

Status shtcChildMarkClosed(HatcherState* state, CallCtx* ctx, ChildRec* child, uint8_t stop,
                           uint8_t final, uint8_t* cancelled) {
  bool closedConnection = false;
  Status status = markClosed(state, ctx, child, stop, final, &closedConnection);
  *cancelled = closedConnection;
  return status;
}

Status shtcCbServerGone(HatcherCallbacks* block, StatusSink*, const uint8_t key[16], uint32_t) {
  HatcherState* state = block->state;
  MapNode* node = state->launchedServers->hqMapFind(HQ_MAP_HOLD, reinterpret_cast<const char16_t*>(key), 16);
  if (!node) {
    HQ_LOG_MSG(state->logger, LOG_DEBUG, SHTC_E_STOP_SERVER);
    return HQ_OK;
  }
  auto* child = static_cast<ChildRec*>(node->value);
  bool cancelled = false;
  if (child->configGeneration == state->generation.load()) {
    markClosed(state, nullptr, child, 0, 0, &cancelled);
    if (cancelled) {
      child->callbackConnection->release();
      child->callbackConnection = nullptr;
    }
  }
  // The hold ends last, since child is reached through the node and used up to here.
  state->launchedServers->hqMapUnhold(node);
  return HQ_OK;
}

}  // namespace hq

