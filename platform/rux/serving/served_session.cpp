#include "platform/rux/serving/served_session.h"

#include "platform/rux/rux_runtime.h"

namespace hq::rux {

ServedSession::ServedSession(Session* session) : session_(session) {}

ServedSession::~ServedSession() { session_->release(); }

void ServedSession::bind(CallCtx* ctx) { bindContext(ctx, session_, false); }

}  // namespace hq::rux
