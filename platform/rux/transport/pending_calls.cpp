#include "platform/rux/transport/pending_calls.h"

namespace hq::transport {

Status PendingCalls::open(uint32_t* requestId) {
  std::lock_guard lock(mutex_);
  if (ended_ != HQ_OK) return ended_;
  do {
    ++lastId_;
  } while (lastId_ == 0 || waiting_.count(lastId_) != 0);
  waiting_.emplace(lastId_, Waiter{});
  *requestId = lastId_;
  return HQ_OK;
}

Status PendingCalls::wait(uint32_t requestId, std::chrono::milliseconds timeout,
                          wire::Frame* answer) {
  std::unique_lock lock(mutex_);
  // wait_for measures on the steady clock: a clock step does not move the time-out.
  bool done = answered_.wait_for(lock, timeout, [&] { return waiting_.at(requestId).done; });
  auto waiter = waiting_.find(requestId);
  Status status = done ? waiter->second.status : HQ_E_TIMEOUT;
  if (done && status == HQ_OK) *answer = std::move(waiter->second.answer);
  waiting_.erase(waiter);
  return status;
}

void PendingCalls::cancel(uint32_t requestId) {
  std::lock_guard lock(mutex_);
  waiting_.erase(requestId);
}

bool PendingCalls::complete(uint32_t requestId, wire::Frame answer) {
  {
    std::lock_guard lock(mutex_);
    auto waiter = waiting_.find(requestId);
    if (waiter == waiting_.end() || waiter->second.done) return false;
    waiter->second.done = true;
    waiter->second.answer = std::move(answer);
  }
  answered_.notify_all();
  return true;
}

void PendingCalls::failAll(Status status) {
  {
    std::lock_guard lock(mutex_);
    if (ended_ == HQ_OK) ended_ = status;
    for (auto& [id, waiter] : waiting_) {
      if (waiter.done) continue;
      waiter.done = true;
      waiter.status = status;
    }
  }
  answered_.notify_all();
}

}  // namespace hq::transport
