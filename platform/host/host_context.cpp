/*
 * Binds a call context through the session factory of the hqruxen extension, and closes it on
 * destruction if the bind succeeded.
 */
#include "platform/host/host_context.h"

namespace hq {

HostContext::HostContext(HostKernel* kernel) {
  auto* rux = static_cast<RuxExtension*>(kernel->hqExtLoad(u"hqruxen", 7, kernel->statusSink()));
  RuxSessionFactory* factory = rux ? rux->sessionFactory(0, 0, kernel->statusSink()) : nullptr;
  if (rux) rux->release();
  bound_ = factory && factory->bind(context(), sizeof storage_, nullptr) == HQ_OK;
}

HostContext::~HostContext() {
  if (!bound_) return;
  // Session and ownership are read before closeCtx ends the context holding them.
  RuxSession* session = context()->session;
  bool owned = !(context()->flags & HQ_CTX_SESSION_NOT_OWNED);
  context()->ctxOps->closeCtx(context(), context()->ctxOps);
  if (session && owned) session->release();
}

}  // namespace hq
