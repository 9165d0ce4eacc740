/*
 * Makes a runtime component from a class id and an init record and hands out one of its
 * interfaces. Creation, init and query run in that order.
 */
#include "hatcher/core/info/info_admin_object.h"

#include "hq/rux.h"
#include "runtime/rux/comp_ref_use.h"

namespace hq {

Status shtcInfoHandOut(CallCtx* ctx, const RuxUuid& clsid, void* record, CompRef* lent,
                       const RuxUuid& iid, RuxInterface** out) {
  *out = nullptr;
  CompRef* ref = nullptr;
  Status status = ctx->objOps->createByClsid(ctx, &clsid, &ref);
  // Returning here leaves the lent reference uncounted, as no component exists to own that use.
  if (status != HQ_OK) return ctx->resultCode = status;
  if (lent) lent->useCount.fetch_add(1, std::memory_order_relaxed);
  status = ref->classObject->init(ref, ctx, record);
  if (status == HQ_OK) status = ctx->ctxOps->queryInterfaceOut(ref, ctx, &iid, out);
  if (status == HQ_OK) {
    hqRuxDropCompRefUse(ctx, ref);
    return HQ_OK;
  }
  *out = nullptr;
  ref->classObject->finalRelease(ctx, ref);
  return ctx->resultCode = status;
}

}  // namespace hq
