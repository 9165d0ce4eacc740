/*
 * Attaches the thread, then binds a call context, and undoes only the steps that succeeded, in
 * reverse order.
 */
#include "runtime/com/com_guard.h"

#include <new>

#include "runtime/frame/module_frame.h"
#include "runtime/rux/session_bind.h"

namespace hq {

namespace {
constexpr char kComExecContext[] = "COM MTA";
}  // namespace

ComContextGuard::ComContextGuard() : kernel_(hqKernel) {
  if (!kernel_) return;
  task_ = kernel_->hqExecCtxAttach(&attach_, kernel_->statusSink(), kComExecContext);
  if (!task_) return;
  bound_ = hqRuxSessionBind(new (storage_) CallCtx{}, HQ_CALL_CTX_SIZE, nullptr) == HQ_OK;
}

ComContextGuard::~ComContextGuard() {
  closeContext();
  if (task_) kernel_->hqExecCtxDetach(&attach_);
}

void ComContextGuard::closeContext() {
  if (!bound_) return;
  // Cleared so that the destructor does not end the context a second time after an early call.
  bound_ = false;
  hqRuxCtxEnd(ctx());
}

}  // namespace hq
