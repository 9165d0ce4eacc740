// A host session's node listing, kept across its queries. sinfo costs tens of milliseconds, far
// more than a placement may wait, so the session reads the listing again on a thread of its own
// while queries keep coming, and a query answers from the newest one. What a query answers is
// never older than the refresh bound (counted from the end of its read, so that a slow
// controller's listings are answered from at all): a listing past it is read again, and the
// query waits for that read (one sinfo, the cost every query had when each read its own). Nor
// is it one a later read failed to replace. A session nobody asks reads nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hq/status.h"
#include "platform/extensions/hqegrid/node_listing.h"
#include "platform/extensions/hqegrid/slurm_command.h"

namespace hq {

using SlurmNodes = std::vector<SlurmNode>;
using HostClock = std::chrono::steady_clock;

// How fresh a listing must be. A query finding one older than `readAgainAfter` answers from it and
// has it read again; one older than `answerWithin` it does not answer from. The job watcher
// follows jobs at the same pace, so a host answer is as fresh as a job's state.
struct HostListingTiming {
  std::chrono::milliseconds readAgainAfter{100};
  std::chrono::milliseconds answerWithin{200};
  std::function<HostClock::time_point()> now = [] { return HostClock::now(); };
};

class HostListing {
 public:
  // One read of the nodes (sinfo within the session's bound): 0 with the nodes, else the status of
  // its failure with what the command left in *result.
  using Reader = std::function<Status(SlurmNodes* nodes, CommandResult* result)>;

  // first: the listing the session was opened with, read by `readAt`.
  HostListing(Reader reader, SlurmNodes first, HostClock::time_point readAt, HostListingTiming timing = {});
  // Waits for a read that runs (it is bounded by the session's bound).
  ~HostListing();
  HostListing(const HostListing&) = delete;
  HostListing& operator=(const HostListing&) = delete;

  // The nodes to answer from; else the status of the read that failed, with its result.
  Status take(std::shared_ptr<const SlurmNodes>* nodes, CommandResult* failed);

 private:
  void askRead();
  void readWhenAsked();

  Reader reader_;
  HostListingTiming timing_;
  std::mutex mutex_;
  std::condition_variable asked_, read_;
  std::shared_ptr<const SlurmNodes> nodes_;
  HostClock::time_point readAt_;  // when the read of nodes_ ended
  Status failure_ = HQ_OK;        // of the latest read: nodes_ is answered from only after a good one
  CommandResult failedResult_;
  uint64_t reads_ = 0;            // reads ended, either way
  bool wanted_ = false;
  bool reading_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace hq
