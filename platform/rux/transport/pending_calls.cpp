/*
 * Keeps the open requests in one table and matches each answer to its entry by id. An entry that a
 * caller waits for stays until that caller's wait or cancel erases it, while one with a `then`
 * leaves the table as it is answered or failed. One mutex guards the table, the count and the
 * ending status; a `then` runs outside it.
 */
#include "platform/rux/transport/pending_calls.h"

namespace hq::transport {

Status PendingCalls::open(uint32_t* requestId) { return add(requestId, nullptr); }

Status PendingCalls::openAsync(uint32_t* requestId, Then then) {
  return add(requestId, std::move(then));
}

Status PendingCalls::add(uint32_t* requestId, Then then) {
  std::lock_guard lock(mutex_);
  // Read under the lock that failAll sets it under, so no request enters the table after failAll
  // went through it.
  if (ended_ != HQ_OK) return ended_;
  // After 4294967295 the id wraps to 0, which is skipped, as is an id still in the table.
  do {
    ++lastId_;
  } while (lastId_ == 0 || waiting_.count(lastId_) != 0);
  waiting_.emplace(lastId_, Waiter{false, HQ_OK, {}, std::move(then)});
  ++unanswered_;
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
  // An answered or failed request has left the count already; only a timed-out one leaves it here.
  if (!done) --unanswered_;
  waiting_.erase(waiter);
  return status;
}

bool PendingCalls::cancel(uint32_t requestId) {
  std::lock_guard lock(mutex_);
  auto waiter = waiting_.find(requestId);
  if (waiter == waiting_.end()) return false;
  if (!waiter->second.done) --unanswered_;
  waiting_.erase(waiter);
  return true;
}

size_t PendingCalls::unanswered() {
  std::lock_guard lock(mutex_);
  return unanswered_;
}

bool PendingCalls::answered(uint32_t requestId) {
  std::lock_guard lock(mutex_);
  return waiting_.at(requestId).done;
}

bool PendingCalls::answersThen(uint32_t requestId) {
  std::lock_guard lock(mutex_);
  auto waiter = waiting_.find(requestId);
  return waiter != waiting_.end() && waiter->second.then;
}

bool PendingCalls::complete(uint32_t requestId, wire::Frame answer) {
  Then then;
  {
    std::lock_guard lock(mutex_);
    auto waiter = waiting_.find(requestId);
    // A second answer to an id is dropped, and the first stays for its caller.
    if (waiter == waiting_.end() || waiter->second.done) return false;
    --unanswered_;
    if (waiter->second.then) {
      then = std::move(waiter->second.then);
      waiting_.erase(waiter);
    } else {
      waiter->second.done = true;
      waiter->second.answer = std::move(answer);
    }
  }
  // The callers sleep on one condition variable, so waking a single one could miss the caller
  // whose answer came.
  if (then) then(HQ_OK, std::move(answer));
  else answered_.notify_all();
  return true;
}

void PendingCalls::failAll(Status status) {
  std::vector<Then> thens;
  {
    std::lock_guard lock(mutex_);
    if (ended_ == HQ_OK) ended_ = status;
    unanswered_ = 0;
    for (auto waiter = waiting_.begin(); waiter != waiting_.end();) {
      if (waiter->second.then) {
        thens.push_back(std::move(waiter->second.then));
        waiter = waiting_.erase(waiter);
        continue;
      }
      // An answer that came before the end keeps its HQ_OK, even if its caller has not woken yet.
      if (!waiter->second.done) {
        waiter->second.done = true;
        waiter->second.status = status;
      }
      ++waiter;
    }
  }
  answered_.notify_all();
  for (Then& then : thens) then(status, wire::Frame{});
}

}  // namespace hq::transport
