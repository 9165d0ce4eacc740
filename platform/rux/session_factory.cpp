/*
 * Binds the caller's context storage to a new session of the process's effective user, once the
 * storage proves large enough for a CallCtx.
 */
#include "platform/rux/session_factory.h"

#include "platform/rux/process_identity.h"
#include "platform/rux/rux_runtime.h"
#include "platform/rux/session.h"

namespace hq::rux {

Status SessionFactory::bind(CallCtx* storage, uint64_t size, RuxFactoryCell*) {
  if (!storage || size < sizeof(CallCtx)) return HQ_E_INVALID_ARG;
  Session* session = Session::create(effectiveUserName());
  if (!session) return HQ_E_NOMEM;
  bindContext(storage, session, true);
  return HQ_OK;
}

}  // namespace hq::rux
