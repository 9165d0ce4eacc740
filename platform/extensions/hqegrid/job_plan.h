// What one job submission is made of: sbatch's argument vector and its environment, worked out
// from the session and the job description before anything runs. The job's own argv travels as
// the arguments of a fixed job script (`exec "$@"`); its environment is sbatch's, exported whole.
#pragma once

#include <string>
#include <vector>

#include "hq/hqegrid.h"
#include "hq/identity_service.h"

namespace hq {

// The session's part of a submission.
struct JobSessionParams {
  std::string partition;  // empty: the cluster's default
  std::string account;    // empty: the user's default
};

struct SubmitPlan {
  std::vector<std::string> words;        // the job's argv: command, then the argument text's words
  std::vector<std::string> environment;  // NAME=VALUE, each name once
  std::vector<std::string> hosts;        // the host list's names; empty: any node
  std::string jobName;
};

// Fills the plan from the description; null on success, else what is wrong with it. `account`
// is whose HOME, USER, LOGNAME and SHELL the job gets. The environment is the launch extension's
// allow-list of this process's variables, the account's, SLURM_CONF (sbatch needs it), then the
// description's pairs, which may not be the workload manager's own (SLURM_*, SBATCH_*).
const char* buildSubmitPlan(const GridJobDesc& job, const LaunchIdentity* account, SubmitPlan* plan);

// The environment every Slurm command runs with: the launch extension's allow-list of this
// process's variables and SLURM_CONF.
std::vector<std::string> commandEnvironment();

// Splits an argument text into words by the launch extension's rule; an empty or blank text has
// none. Null on success, else why not (*words untouched then).
const char* splitArgumentText(const std::string& text, std::vector<std::string>* words);

// Which nodes the job may run on: --nodelist for one host; for several, --exclude of the
// partition's other nodes (`nodes`), since a node list asks for all its nodes at once. False
// when no host is a node of `nodes`.
bool nodeChoice(const std::vector<std::string>& hosts, const std::vector<std::string>& nodes,
                std::string* option);

// sbatch's argument vector. `switchTo`: the account a root srvhatch submits for (--uid, --gid),
// or null.
std::vector<std::string> submitArguments(const JobSessionParams& session, const SubmitPlan& plan,
                                         const std::string& nodeOption, const LaunchIdentity* switchTo,
                                         const std::string& script);

}  // namespace hq
