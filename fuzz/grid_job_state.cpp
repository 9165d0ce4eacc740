// Readers of Slurm's answers against arbitrary bytes: squeue's job lines and sbatch's submit
// answer. A refusal leaves the output untouched; what is taken has a numeric job id, a known
// state, an exit status in range and a node without blanks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_pool.h"
#include "hq/hqegrid.h"
#include "hq/hqels.h"
#include "platform/extensions/hqegrid/job_state.h"

using hq::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view answer(reinterpret_cast<const char*>(data), size);
  std::vector<hq::SlurmJob> jobs(1);
  if (hq::readQueueLines(answer, &jobs)) {
    require(jobs.size() == 1 && jobs[0].id.empty());
  } else {
    for (const hq::SlurmJob& job : jobs) {
      require(hq::isJobId(job.id));
      require(job.state >= hq::HQ_GRID_JOB_PENDING && job.state <= hq::HQ_GRID_JOB_ENDED);
      require(job.exitStatus >= 0 && job.exitStatus < int32_t(hq::HQ_ELS_EXIT_SIGNAL) + 128);
      require(job.node.find_first_of(" \t\n") == std::string::npos);
    }
  }
  std::string id = "untouched";
  if (hq::readSubmitAnswer(answer, &id)) require(id == "untouched");
  else require(hq::isJobId(id));
  return 0;
}
