#include "runtime/rux/session_bind.h"

#include "hq/text.h"
#include "runtime/frame/module_frame.h"
#include "runtime/frame/shims.h"

namespace hq {

namespace {

constexpr char16_t kRuxExtension[] = u"hqruxen";

// The extension is released at once; the factory it hands out belongs to the library, which the
// kernel never unmaps, so it stays usable.
RuxSessionFactory* loadSessionFactory(HostKernel* kernel, StatusSink* sink) {
  ExtModuleHeader* ext = kernel->hqExtLoad(kRuxExtension, textLength(kRuxExtension), sink);
  if (!ext) {
    hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_EXT_LOAD_FAILED, kRuxExtension);
    hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_RUX_SESSION_UNAVAILABLE);
    return nullptr;
  }
  RuxSessionFactory* factory = static_cast<RuxExtension*>(ext)->sessionFactory(0, 0, sink);
  ext->release();
  if (!factory) hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_RUX_SESSION_UNAVAILABLE);
  return factory;
}

}  // namespace

Status hqRuxSessionBind(CallCtx* storage, uint64_t size, RuxFactoryCell* cell) {
  if (cell && cell->factory) return cell->factory->bind(storage, size, cell);
  if (!hqKernel) return HQ_E_RUX_SESSION_UNAVAILABLE;
  RuxSessionFactory* factory = loadSessionFactory(hqKernel, hqKernel->statusSink());
  if (!factory) return HQ_E_RUX_SESSION_UNAVAILABLE;
  return factory->bind(storage, size, cell);
}

void hqRuxCtxEnd(CallCtx* ctx) {
  RuxSession* session = ctx->session;
  bool owned = !(ctx->flags & HQ_CTX_SESSION_NOT_OWNED);
  if (ctx->ctxOps) ctx->ctxOps->closeCtx(ctx, ctx->ctxOps);
  if (session && owned) session->release();
}

}  // namespace hq
