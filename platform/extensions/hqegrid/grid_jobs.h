// The job operations of the grid extension: submit through sbatch, end through scancel, status
// through squeue. Every Slurm command runs with an argument vector, never through a shell, and
// within the session's time-out.
#pragma once

#include <string>

#include "hq/hqegrid.h"
#include "platform/extensions/hqegrid/grid_job.h"
#include "platform/extensions/hqegrid/job_watcher.h"
#include "platform/extensions/hqegrid/slurm_command.h"
#include "platform/extensions/hqels/launch_identity.h"

namespace hq {

class HostKernel;

// What the operations share: the host kernel, this process's account, the job script and the
// watcher.
class GridJobs {
 public:
  explicit GridJobs(HostKernel* kernel);
  ~GridJobs();
  // The script written and the watcher running.
  bool valid() const { return !script_.empty() && watcher_.valid(); }

  Status submit(GridSession* session, const GridJobDesc* job, GridJobCallbackFn callback,
                uint32_t childId, GridJob** out, StatusSink* sink);
  Status end(GridJob* job, StatusSink* sink);
  Status status(GridSession* session, const char16_t* jobId, uint64_t jobIdLength,
                GridJobStatus* status, StatusSink* sink);

 private:
  bool writeScript();
  bool rootAllowed();
  Status nodeOption(const SubmitPlan& plan, const GridSession& session, std::string* option,
                    StatusSink* sink);

  HostKernel* kernel_;
  OwnAccount own_;
  std::string folder_;  // owner-only, holds the script
  std::string script_;
  JobWatcher watcher_;
};

// Runs a Slurm command: HQ_OK when it ended with exit code 0, HQ_E_GRID_COMMAND_TIMEOUT when it
// was stopped, else HQ_E_GRID_COMMAND (result->err says why).
Status runSlurm(const std::vector<std::string>& argv, uint32_t timeOutSeconds, CommandResult* result,
                const std::vector<std::string>& environment = commandEnvironment());
// Posts a failure of runSlurm.
void postSlurmFailure(StatusSink* sink, Status status, const char* program, const CommandResult& result,
                      uint32_t timeOutSeconds);

}  // namespace hq
