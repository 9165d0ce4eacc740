// Readers of what the Slurm commands answer: sbatch --parsable and squeue's job lines. The texts
// come from another program: every reader checks the shape it expects and refuses anything else.
// Job states are read from squeue in a format of fields Slurm alone fills (id, state, wait status,
// nodes), never from a record that also prints the job name or the command's arguments: those are
// client text and could pass for fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hq {

// A job as squeue reports it.
struct SlurmJob {
  std::string id;
  uint32_t state = 0;      // HQ_GRID_JOB_PENDING, _RUNNING or _ENDED
  std::string node;        // the node it runs or ran on; empty when none yet
  int32_t exitStatus = 0;  // the exit code, or HQ_ELS_EXIT_SIGNAL + the signal
};

// The HQ_GRID_JOB_* state of a Slurm state word (RUNNING, "CANCELLED+"...), 0 for a word that is
// not a job state.
uint32_t slurmStateOf(std::string_view word);

// True for a job id: decimal digits only, at most 20.
bool isJobId(std::string_view text);

// sbatch --parsable: "ID" or "ID;CLUSTER" on the first line. Null with the id, else why not.
const char* readSubmitAnswer(std::string_view answer, std::string* id);

// The squeue command that reports the jobs `ids` (joined by ",") in the lines readQueueLines reads.
std::vector<std::string> queueArguments(const std::string& ids);

// Its lines: "ID|STATE|WAITSTATUS|NODES|". Null with the jobs, else why not.
const char* readQueueLines(std::string_view answer, std::vector<SlurmJob>* jobs);

}  // namespace hq
