/*
 * A signal that can be posted once: post stores a code and wakes all waiters, and postedCode hands
 * the code out. Nothing resets it, so a wait after the post returns at once.
 */
#include "platform/extensions/hqequ/equ_signal.h"

#include <chrono>

namespace hq {

void EquSignalImpl::destroy() { delete this; }

void EquSignalImpl::post(uint32_t code) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (isPosted_) return;  // the first post decides: a release after a start must not overwrite 0
  isPosted_ = true;
  code_ = code;
  posted_.notify_all();
}

Status EquSignalImpl::wait(int32_t milliseconds) {
  std::unique_lock<std::mutex> hold(mutex_);
  // A negative time waits without limit; 0 only looks and returns.
  if (milliseconds < 0) {
    posted_.wait(hold, [this] { return isPosted_; });
    return HQ_OK;
  }
  bool done = posted_.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return isPosted_; });
  return done ? HQ_OK : HQ_E_TIMEOUT;
}

Status EquSignalImpl::postedCode(uint32_t* code) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!isPosted_) return HQ_E_NOT_POSTED;
  *code = code_;
  return HQ_OK;
}

}  // namespace hq
