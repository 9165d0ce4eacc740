// The one thread of the grid extension that follows every submitted job: it asks squeue about
// all of them at once every 200 ms and calls each job's callback with event 0 when it is first
// seen running (with its node) and event 1 once it has ended (also when it never ran). A job is
// watched only once gridJobSubmit is done with it, so no event comes before the submit returned;
// none comes after its release either.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/extensions/hqegrid/grid_job.h"
#include "platform/extensions/hqegrid/job_state.h"

namespace hq {

class JobWatcher {
 public:
  JobWatcher();
  // Stops the thread; jobs still watched get no more events.
  ~JobWatcher();
  JobWatcher(const JobWatcher&) = delete;
  JobWatcher& operator=(const JobWatcher&) = delete;

  bool valid() const { return thread_.joinable(); }
  void watch(std::shared_ptr<JobRecord> job);
  // No event for the job from now on; returns once a callback running for it has returned
  // (unless called from that callback). True when its end was already seen.
  bool release(JobRecord* job);

 private:
  void run();
  // The live jobs, or none once stopping.
  std::vector<std::shared_ptr<JobRecord>> waitForWork();
  void poll(const std::vector<std::shared_ptr<JobRecord>>& jobs);
  void update(JobRecord& job, const SlurmJob* seen);
  void deliver(JobRecord& job, uint32_t event, const std::string& node);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<JobRecord>> jobs_;
  JobRecord* delivering_ = nullptr;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace hq
