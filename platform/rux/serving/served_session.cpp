/*
 * Ties a runtime session to one connection: the constructor takes over a use that the destructor
 * releases, and bind stamps each call's context with the session and connection id.
 */
#include "platform/rux/serving/served_session.h"

#include "platform/rux/rux_runtime.h"
#include "platform/rux/services/wall_clock.h"

#include <atomic>
#include <utility>

namespace hq::rux {

namespace {

// Ids start at 1.
std::atomic<uint64_t> lastConnectionId{0};

}  // namespace

ServedSession::ServedSession(Session* session, std::u16string peerHost)
    : session_(session),
      connectionId_(lastConnectionId.fetch_add(1) + 1),
      peerHost_(std::move(peerHost)),
      enterTime_(secondsNow()) {}

ServedSession::~ServedSession() { session_->release(); }

void ServedSession::bind(CallCtx* ctx) {
  bindContext(ctx, session_, false);
  ctx->connectionId = connectionId_;
}

}  // namespace hq::rux
