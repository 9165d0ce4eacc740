/*
 * Names the method around each in-process dispatch and drops the component reference's use after
 * an in-process reference's last release.
 */
#include "runtime/classbind/inprocess_ref.h"

#include "runtime/rux/comp_ref_use.h"

namespace hq {

Status ruxInProcessEnter(CompRef* ref, CallCtx* ctx, const RuxMethodDescriptor* descriptor,
                         RuxClassSlots* slots, ArgCell* args) {
  // Saved so that a successful nested call gives the outer method its descriptor back.
  const RuxMethodDescriptor* saved = ctx->methodDescriptor;
  ctx->methodDescriptor = descriptor;
  Status status = slots->dispatch(ref, ctx, descriptor->slot, descriptor, args);
  if (status == HQ_OK) ctx->methodDescriptor = saved;
  return status;
}

Status ruxInProcessRelease(CompRef* ref, CallCtx* ctx) {
  hqRuxDropCompRefUse(ctx, ref);
  return HQ_OK;
}

}  // namespace hq
