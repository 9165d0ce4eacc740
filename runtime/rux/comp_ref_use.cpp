/*
 * Drops one use; destroyCompRef runs when the count before the drop was 1.
 */
#include "runtime/rux/comp_ref_use.h"

namespace hq {

void hqRuxDropCompRefUse(CallCtx* ctx, CompRef* ref) {
  if (ref->useCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    ctx->objOps->destroyCompRef(ctx, ref);
}

}  // namespace hq
