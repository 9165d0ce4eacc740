#include "runtime/rux/runtime_lock_ops.h"

#include "hq/host_lock.h"

namespace hq {

namespace {

// The flag is cleared and the status read while the lock is still held: another thread sharing
// the context may take the lock the moment it is released.
template <typename Operation>
Status underRuntimeLock(CallCtx* ctx, Operation operation) {
  HostLock* lock = ctx->runtimeLock;
  if (!lock) return operation();
  if (Status taken = lock->hqLockAcquire(1, 1)) return ctx->lastStatus = taken;
  ctx->flags |= HQ_CTX_RUNTIME_LOCK_HELD;
  Status status = operation();
  ctx->lastStatus = status;
  ctx->flags &= ~HQ_CTX_RUNTIME_LOCK_HELD;
  lock->hqLockRelease();
  return status;
}

}  // namespace

Status hqRuxNewString(CallCtx* ctx, uint32_t units, RuxString** out) {
  return underRuntimeLock(ctx, [&] { return ctx->ctxOps->newString(ctx, 1, units, out); });
}

void hqRuxFreeString(CallCtx* ctx, RuxString* string) {
  underRuntimeLock(ctx, [&] {
    ctx->ctxOps->freeString(ctx, 1, string);
    return HQ_OK;
  });
}

Status hqRuxNewArray(CallCtx* ctx, uint32_t type, uint64_t count, RuxArray** out) {
  return underRuntimeLock(ctx, [&] { return ctx->ctxOps->newArray(ctx, 1, type, 0, count, out); });
}

Status hqRuxResizeArray(CallCtx* ctx, uint32_t type, uint64_t count, RuxArray** array) {
  return underRuntimeLock(ctx,
                          [&] { return ctx->ctxOps->resizeArray(ctx, 1, type, 0, count, array); });
}

void hqRuxFreeArray(CallCtx* ctx, uint32_t type, RuxArray* array) {
  underRuntimeLock(ctx, [&] {
    ctx->ctxOps->freeArray(ctx, 1, 1, type, 0, array);
    return HQ_OK;
  });
}

}  // namespace hq
