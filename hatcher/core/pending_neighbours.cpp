// Until launched servers register, none listens for a reconnect. A method slot whose work is not
// built refuses the call: it never claims to have done it.
#include "hatcher/core/pending_neighbours.h"

#include "hq/rux.h"

namespace hq {

Status shtcCbReconnectListen(HatcherCallbacks*, CallCtx*, const uint8_t*, uint32_t*) {
  return SHTC_E_CONTEXT_503;
}

Status shtcPendingSlot(Component*, CallCtx* ctx, ArgCell*) {
  ctx->resultCode = HQ_E_NOT_SUPPORTED;
  return ctx->callStatus->failCallStatus(ctx, HQ_E_NOT_SUPPORTED);
}

}  // namespace hq
