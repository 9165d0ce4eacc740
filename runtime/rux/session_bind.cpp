#include "runtime/rux/session_bind.h"

#include <mutex>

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

// The factory found for the module's kernel, kept: code that binds often outside a method call
// (every COM QueryInterface and destroying Release) must not load the runtime each time. A
// kernel's runtime never changes; a failure is not kept, so a later bind tries again.
struct CachedFactory {
  std::mutex mutex;
  HostKernel* kernel = nullptr;
  RuxSessionFactory* factory = nullptr;
};

CachedFactory& cachedFactory() {
  static CachedFactory cached;
  return cached;
}

RuxSessionFactory* sessionFactoryOf(HostKernel* kernel) {
  CachedFactory& cached = cachedFactory();
  {
    std::lock_guard lock(cached.mutex);
    if (cached.kernel == kernel) return cached.factory;
  }
  RuxSessionFactory* factory = loadSessionFactory(kernel, kernel->statusSink());
  if (factory) {
    std::lock_guard lock(cached.mutex);
    cached.kernel = kernel;
    cached.factory = factory;
  }
  return factory;
}

}  // namespace

Status hqRuxSessionBind(CallCtx* storage, uint64_t size, RuxFactoryCell* cell) {
  if (cell && cell->factory) return cell->factory->bind(storage, size, cell);
  if (!hqKernel) return HQ_E_RUX_SESSION_UNAVAILABLE;
  RuxSessionFactory* factory = sessionFactoryOf(hqKernel);
  if (!factory) return HQ_E_RUX_SESSION_UNAVAILABLE;
  return factory->bind(storage, size, cell);
}

void hqRuxSessionFactoryForget() {
  CachedFactory& cached = cachedFactory();
  std::lock_guard lock(cached.mutex);
  cached.kernel = nullptr;
  cached.factory = nullptr;
}

void hqRuxCtxEnd(CallCtx* ctx) {
  RuxSession* session = ctx->session;
  bool owned = !(ctx->flags & HQ_CTX_SESSION_NOT_OWNED);
  if (ctx->ctxOps) ctx->ctxOps->closeCtx(ctx, ctx->ctxOps);
  if (session && owned) session->release();
}

}  // namespace hq
