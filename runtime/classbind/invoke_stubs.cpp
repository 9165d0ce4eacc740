/*
 * Counts a component reference's uses for the first two table entries and turns a failed call's
 * status into the exception declared for it.
 */
#include "runtime/classbind/invoke_stubs.h"

namespace hq {

void ruxStubAddRef(CallRecord* record, CallCtx*) {
  uint64_t now = record->compRef->useCount.fetch_add(1) + 1;
  if (record->cells && record->cells[0].value.out)
    *static_cast<uint32_t*>(record->cells[0].value.out) = static_cast<uint32_t>(now);
  record->result = HQ_OK;
}

void ruxStubRelease(CallRecord* record, CallCtx* ctx) {
  CompRef* ref = record->compRef;
  uint64_t now = ref->useCount.fetch_sub(1) - 1;
  if (record->cells && record->cells[0].value.out)
    *static_cast<uint32_t*>(record->cells[0].value.out) = static_cast<uint32_t>(now);
  // From 2 uses `now` is 1 and the answer is HQ_OK; from 1 it is 0, and the destroy's own status
  // is the answer.
  record->result = now ? HQ_OK : ctx->objOps->destroyCompRef(ctx, ref);
}

Status ruxRaiseDeclared(const RuxClassDesc& cls, const CallRecord* record, CallCtx* ctx,
                        uint32_t slot, Status status) {
  // The cast needs an interfaceIndex of 0 or more, which the stub has checked before the call.
  const RuxExceptionDesc* raised = ruxExceptionRaised(
      cls, static_cast<size_t>(record->interfaceIndex), static_cast<int>(slot), status);
  if (!raised) return status;
  std::memcpy(ctx->exceptionRecord, raised->id.bytes, sizeof raised->id.bytes);
  std::memcpy(ctx->exceptionRecord + sizeof raised->id.bytes, &raised->code, sizeof raised->code);
  const StatusRow* message = statusRowFind(status);
  ctx->exceptionText = message ? reinterpret_cast<uint64_t>(message->text) : 0;
  return ctx->callStatus->raiseException(ctx, 0xFFFFFFFF);
}

}  // namespace hq
