// Readers of what the Slurm commands answer: sbatch --parsable, squeue's job lines and
// `scontrol show job -o`. The texts come from another program: every reader checks the shape it
// expects and refuses anything else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hq {

// A job as a Slurm command reports it.
struct SlurmJob {
  std::string id;
  uint32_t state = 0;   // HQ_GRID_JOB_PENDING, _RUNNING or _ENDED
  std::string node;     // the node it runs or ran on; empty when none yet
  bool hasExit = false;
  int32_t exitStatus = 0;  // the exit code, or HQ_ELS_EXIT_SIGNAL + the signal
};

// The HQ_GRID_JOB_* state of a Slurm state word (RUNNING, "CANCELLED+"...), 0 for a word that is
// not a job state.
uint32_t slurmStateOf(std::string_view word);

// True for a job id: decimal digits only, at most 20.
bool isJobId(std::string_view text);

// sbatch --parsable: "ID" or "ID;CLUSTER" on the first line. Null with the id, else why not.
const char* readSubmitAnswer(std::string_view answer, std::string* id);

// Lines of squeue -h -o "%i %T %N": "ID STATE [NODES]". Null with the jobs, else why not.
const char* readQueueLines(std::string_view answer, std::vector<SlurmJob>* jobs);

// One line of `scontrol show job -o ID`: "JobId=ID JobName=... JobState=... ExitCode=C:S ...
// NodeList=...". A job name (client text among it) may hold blanks and "KEY=" texts, so each key
// is taken at its last place: every field after JobState is Slurm's own or the hatcher's.
const char* readJobRecord(std::string_view answer, SlurmJob* job);

}  // namespace hq
