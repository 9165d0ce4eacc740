#include "platform/extensions/hqegrid/host_listing.h"

#include <utility>

namespace hq {

HostListing::HostListing(Reader reader, SlurmNodes first, HostClock::time_point readAt, HostListingTiming timing)
    : reader_(std::move(reader)),
      timing_(std::move(timing)),
      nodes_(std::make_shared<const SlurmNodes>(std::move(first))),
      readAt_(readAt),
      thread_([this] { readWhenAsked(); }) {}

HostListing::~HostListing() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  asked_.notify_all();
  thread_.join();
}

Status HostListing::take(std::shared_ptr<const SlurmNodes>* nodes, CommandResult* failed) {
  std::unique_lock lock(mutex_);
  // A listing a read could not replace is not answered from, however young: the grid behind it
  // may be gone.
  const auto age = timing_.now() - readAt_;
  if (failure_ == HQ_OK && age < timing_.answerWithin) {
    if (age >= timing_.readAgainAfter) askRead();
    *nodes = nodes_;
    return HQ_OK;
  }
  // Too old to answer from: the read under way, or a new one, answers, whatever it took.
  const uint64_t seen = reads_;
  askRead();
  read_.wait(lock, [&] { return reads_ != seen; });
  if (failure_ != HQ_OK) {
    *failed = failedResult_;
    return failure_;
  }
  *nodes = nodes_;
  return HQ_OK;
}

void HostListing::askRead() {
  if (reading_ || wanted_) return;
  wanted_ = true;
  asked_.notify_one();
}

void HostListing::readWhenAsked() {
  std::unique_lock lock(mutex_);
  for (;;) {
    asked_.wait(lock, [&] { return stopping_ || wanted_; });
    if (stopping_) return;
    wanted_ = false;
    reading_ = true;
    lock.unlock();
    SlurmNodes nodes;
    CommandResult result;
    const Status status = reader_(&nodes, &result);
    lock.lock();
    reading_ = false;
    failure_ = status;
    if (status == HQ_OK) {
      nodes_ = std::make_shared<const SlurmNodes>(std::move(nodes));
      readAt_ = timing_.now();
    } else {
      failedResult_ = std::move(result);
    }
    ++reads_;
    read_.notify_all();
  }
}

}  // namespace hq
