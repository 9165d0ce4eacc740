/*
 * Runs one thread that loops through waitForWork, poll, update and deliver until the destructor
 * sets stopping_. The mutex guards the job list, the stop flag, delivering_ and the released flag
 * of a record, while squeue and the callbacks run with it unlocked. Each round works on a copy of
 * the list, so a job can be released in the middle of a round; deliver checks for that just before
 * it calls out. One condition variable serves new jobs, stopping and the end of a callback, so its
 * waits test their own predicate.
 */
#include "platform/extensions/hqegrid/job_watcher.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "platform/extensions/hqegrid/slurm_command.h"
#include "platform/extensions/hqfileio/utf8_text.h"

namespace hq {
namespace {

constexpr auto kPollEvery = std::chrono::milliseconds(200);

const SlurmJob* find(const std::vector<SlurmJob>& seen, const std::string& id) {
  for (const SlurmJob& job : seen)
    if (job.id == id) return &job;
  return nullptr;
}

}  // namespace

JobWatcher::JobWatcher() {
  try {
    // The thread is the last member declared, so the mutex and the flags exist before run() uses
    // them. If it cannot start, thread_ stays unjoinable and valid() returns false.
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
  }
}

JobWatcher::~JobWatcher() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void JobWatcher::watch(std::shared_ptr<JobRecord> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  changed_.notify_all();
}

bool JobWatcher::release(JobRecord* job) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The flag is needed besides the erase, because the round in progress may hold the job in its
  // own copy of the list.
  job->released = true;
  jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(),
                             [job](const std::shared_ptr<JobRecord>& each) { return each.get() == job; }),
              jobs_.end());
  // A callback that releases its own job must not wait here: delivering_ is cleared only after
  // that callback returns, so the thread would wait for itself.
  if (std::this_thread::get_id() != thread_.get_id())
    changed_.wait(lock, [&] { return delivering_ != job; });
  return job->ended;
}

void JobWatcher::run() {
  while (true) {
    std::vector<std::shared_ptr<JobRecord>> jobs = waitForWork();
    if (jobs.empty()) return;
    poll(jobs);
  }
}

std::vector<std::shared_ptr<JobRecord>> JobWatcher::waitForWork() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Only stopping cuts this pause short. A notify from watch() finds the predicate false and
  // sleeps on, so new jobs do not make the polls more frequent.
  changed_.wait_for(lock, kPollEvery, [&] { return stopping_; });
  changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
  if (stopping_) return {};
  // The copied shared pointers keep the records alive while they are polled without the lock.
  return jobs_;
}

void JobWatcher::poll(const std::vector<std::shared_ptr<JobRecord>>& jobs) {
  std::string ids;
  // One command serves all jobs, so it gets the longest of their limits, at least one second:
  // limits of 5 and 20 give 20.
  uint32_t timeOut = 1;
  for (const auto& job : jobs) {
    ids += (ids.empty() ? "" : ",") + job->id;
    timeOut = std::max(timeOut, job->timeOutSeconds);
  }
  CommandResult result;
  // A failed or late squeue says nothing about the jobs, so the round is dropped and the next one
  // asks again.
  if (runCommand(queueArguments(ids), commandEnvironment(), timeOut, &result) || result.timedOut) return;
  std::vector<SlurmJob> seen;
  // squeue refuses ids it no longer knows, instead of listing nothing, when it knows none of them.
  bool allGone = result.exitCode != 0 && result.err.find("Invalid job id") != std::string::npos;
  if (!allGone && (result.exitCode != 0 || readQueueLines(result.out, &seen))) return;
  // When all ids are gone `seen` is empty, so find returns null for each job and update treats it
  // as ended.
  for (const auto& job : jobs) update(*job, find(seen, job->id));
}

void JobWatcher::update(JobRecord& job, const SlurmJob* seen) {
  // A job squeue no longer lists has ended long ago.
  uint32_t state = seen ? seen->state : HQ_GRID_JOB_ENDED;
  // Only a listed job can be RUNNING, so `seen` is not null here. A job that ran and ended between
  // two polls gets the end event alone.
  if (state == HQ_GRID_JOB_RUNNING && !job.seenRunning) deliver(job, HQ_GRID_EVENT_RUNNING, seen->node);
  if (state == HQ_GRID_JOB_ENDED && !job.ended) deliver(job, HQ_GRID_EVENT_ENDED, {});
}

void JobWatcher::deliver(JobRecord& job, uint32_t event, const std::string& node) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (job.released) return;
    (event == HQ_GRID_EVENT_RUNNING ? job.seenRunning : job.ended) = true;
    if (event == HQ_GRID_EVENT_ENDED) {
      jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(),
                                 [&job](const std::shared_ptr<JobRecord>& each) { return each.get() == &job; }),
                  jobs_.end());
    }
    // Set under the same lock as the released check: release() either comes first and prevents the
    // event, or sees this pointer and waits for the callback.
    delivering_ = &job;
  }
  std::u16string host;
  // A node name that does not convert costs only the name; the event is still delivered, with an
  // empty host.
  if (!fileio::appendUtf16FromUtf8(node, host)) host.clear();
  // `detail` points into the local `host`, so the callback must copy what it wants to keep.
  GridJobEvent detail{job.childId, host.c_str(), host.size()};
  if (job.callback) job.callback(event, &detail);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    delivering_ = nullptr;
  }
  changed_.notify_all();
}

}  // namespace hq
