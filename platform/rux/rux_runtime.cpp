/*
 * Holds the process's one Runtime, built at the first call of runtime(), and points call contexts
 * at its tables. bindContext first resets the whole context, so fields a caller sets itself must
 * be set afterwards; the session must not be null.
 */
#include "platform/rux/rux_runtime.h"

#include "platform/rux/session.h"
#include "runtime/frame/module_frame.h"

namespace hq::rux {

Runtime& runtime() {
  static Runtime instance;
  return instance;
}

void bindContext(CallCtx* ctx, Session* session, bool ownsSession) {
  Runtime& rt = runtime();
  *ctx = CallCtx{};
  ctx->ctxOps = &rt.contextOps;
  ctx->objOps = &rt.objectOps;
  ctx->callStatus = &rt.callStatus;
  ctx->serverServices = &rt.serverServices;
  ctx->session = session;
  ctx->activity = session->activity();
  ctx->runtimeLock = session->runtimeLock();
  ctx->flags = ownsSession ? 0 : HQ_CTX_SESSION_NOT_OWNED;
  ctx->userName = session->userName(&ctx->userNameLength);
  ctx->kernel = hqKernel;
  // Without a kernel the context has no status sink.
  ctx->sink = hqKernel ? hqKernel->statusSink() : nullptr;
}

}  // namespace hq::rux
