// The Slurm commands of the cluster the tests run beside (tests/e2e/slurm.py exports SLURM_CONF),
// run with an argument vector, and what they say of its jobs and its node.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace hq::gridtest {

// The command's standard output; false when it could not run or exited non-zero.
bool runCommand(const std::vector<std::string>& argv, std::string* output);

// The environment value, or "" when unset.
std::string environmentValue(const char* name);

// The node slurm.py made (HQ_TEST_SLURM_NODE).
std::string slurmNode();

// Ids of the jobs squeue lists (pending, running or completing).
std::vector<std::string> queuedJobs();
bool jobQueued(const std::string& jobId);

// `scontrol show job -o ID` as NAME -> value, empty when Slurm no longer knows the job; the whole
// line in *line when given.
std::map<std::string, std::string> jobFields(const std::string& jobId, std::string* line = nullptr);

// Drains or resumes the node (scontrol update) and waits until sinfo shows it so.
bool drainNode(const std::string& node);
bool resumeNode(const std::string& node);

// Cancels the job (scancel); true when the command ran.
bool cancelJob(const std::string& jobId);

// Every process's command line (/proc/<pid>/cmdline, NUL separators as blanks), one per line.
std::string processListing();

}  // namespace hq::gridtest
