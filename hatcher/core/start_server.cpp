// Until the start is built, the slot refuses the call: it never claims to have started a server.
#include "hatcher/core/start_server.h"

#include "hq/rux.h"

namespace hq {

Status shtcStartServer(Component*, CallCtx* ctx, ShtcStartRequest*) {
  ctx->resultCode = HQ_E_NOT_SUPPORTED;
  return ctx->callStatus->failCallStatus(ctx, HQ_E_NOT_SUPPORTED);
}

}  // namespace hq
