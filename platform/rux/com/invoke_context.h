// The call context a COM call (or a reference's release) runs in, bound through a session
// factory for one scope and ended with it.
#pragma once

#include <new>

#include "hq/rux.h"

namespace hq::rux {

class ComBoundContext {
 public:
  explicit ComBoundContext(RuxSessionFactory& contexts) : ctx_(new (storage_) CallCtx{}) {
    status_ = contexts.bind(ctx_, sizeof storage_, nullptr);
  }
  ~ComBoundContext() {
    if (status_ != HQ_OK) return;
    RuxSession* session = ctx_->flags & HQ_CTX_SESSION_NOT_OWNED ? nullptr : ctx_->session;
    ctx_->ctxOps->closeCtx(ctx_, ctx_->ctxOps);
    if (session) session->release();
  }
  ComBoundContext(const ComBoundContext&) = delete;
  ComBoundContext& operator=(const ComBoundContext&) = delete;

  // HQ_OK when bound; otherwise the context is unusable.
  Status status() const { return status_; }
  CallCtx* get() const { return ctx_; }

 private:
  alignas(CallCtx) unsigned char storage_[HQ_CALL_CTX_SIZE];
  CallCtx* ctx_;
  Status status_;
};

}  // namespace hq::rux
