// Binding a call context for code that does not run inside a Rux method call.
#pragma once

#include <cstdint>
#include <new>

#include "hq/rux.h"

namespace hq {

// Fills the caller's context through the cell's factory, or through the session factory of the
// extension hqruxen (loaded once per kernel). Failures to get a factory are posted to the
// kernel's status sink; nonzero means the context is unusable.
Status hqRuxSessionBind(CallCtx* storage, uint64_t size, RuxFactoryCell* cell);

// Forgets the session factory found for the module's kernel (binds find it once per kernel):
// for a kernel that ends while the module stays, as tests' kernels do.
void hqRuxSessionFactoryForget();

// Ends a bound context: closeCtx, then the session's release unless the context does not own it.
void hqRuxCtxEnd(CallCtx* ctx);

// A context bound through hqRuxSessionBind for the life of this object (the default factory),
// ended when it goes: code outside a method call binds one on its stack.
class BoundCallCtx {
 public:
  // Through the cell's factory when one is given, else the default one.
  explicit BoundCallCtx(RuxFactoryCell* cell = nullptr) : ctx_(new (storage_) CallCtx{}) {
    status_ = hqRuxSessionBind(ctx_, HQ_CALL_CTX_SIZE, cell);
  }
  ~BoundCallCtx() {
    if (status_ == HQ_OK) hqRuxCtxEnd(ctx_);
  }
  BoundCallCtx(const BoundCallCtx&) = delete;
  BoundCallCtx& operator=(const BoundCallCtx&) = delete;

  // HQ_OK when bound; otherwise the context is unusable.
  Status status() const { return status_; }
  CallCtx* get() const { return ctx_; }

 private:
  alignas(CallCtx) unsigned char storage_[HQ_CALL_CTX_SIZE];
  CallCtx* ctx_;
  Status status_;
};

}  // namespace hq
