/*
 * Turns a job description into the argument vector and environment that sbatch is to be run with;
 * no command is started here. buildSubmitPlan comes first and yields the job's words, environment
 * and host names, nodeChoice makes one node option out of host names and the partition's nodes,
 * and submitArguments joins both with the session's partition and account. Functions that return
 * text give the reason for a refusal, with null for success.
 */
#include "platform/extensions/hqegrid/job_plan.h"

#include <cstdlib>

#include "platform/extensions/hqels/child_plan.h"
#include "platform/extensions/hqels/launch_text.h"

namespace hq {
namespace {

// Null text is accepted only with length 0; a null with a length is refused as a broken
// description.
bool utf8(const char16_t* text, uint64_t length, std::string* out) {
  if (!text) {
    out->clear();
    return length == 0;
  }
  return launchTextToUtf8({text, size_t(length)}, out);
}

// A case-sensitive prefix test: "SLURM_CONF" matches, "SLURMX" does not, and a name shorter than
// the prefix compares unequal. sbatch takes options from SBATCH_* variables, so letting those
// through would let a pair change the submission itself.
bool workloadManagersOwn(const std::string& name) {
  return name.compare(0, 6, "SLURM_") == 0 || name.compare(0, 7, "SBATCH_") == 0;
}

// Stops at the first bad pair with earlier ones already set; buildSubmitPlan then gives up without
// taking the environment.
const char* addPairs(const GridJobDesc& job, ChildEnvironment* environment) {
  if (job.environmentCount && !job.environment) return "the environment pairs are missing";
  for (uint64_t i = 0; i < job.environmentCount; ++i) {
    const GridEnvPair& pair = job.environment[i];
    std::string name, value;
    if (!utf8(pair.name, pair.nameLength, &name) || !validVariableName(name))
      return "an environment variable has no usable name";
    if (workloadManagersOwn(name)) return "an environment variable is one of the workload manager's own";
    if (!utf8(pair.value, pair.valueLength, &value))
      return "an environment value is not text a process can take";
    environment->set(name, value);
  }
  return nullptr;
}

std::vector<std::string> splitHosts(const std::string& list) {
  std::vector<std::string> hosts;
  size_t start = 0;
  // A start equal to the size is still a valid pass, over an empty piece, and the step past the
  // end is what stops the loop. Empty and blank pieces are dropped, so "a, ,b," gives a and b.
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string host = list.substr(start, end - start);
    size_t first = host.find_first_not_of(" \t"), last = host.find_last_not_of(" \t");
    if (first != std::string::npos) hosts.push_back(host.substr(first, last - first + 1));
    start = end + 1;
  }
  return hosts;
}

bool listed(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& each : names)
    if (each == name) return true;
  return false;
}

}  // namespace

std::vector<std::string> commandEnvironment() {
  ChildEnvironment environment;
  inheritAllowed(&environment);
  if (const char* conf = std::getenv("SLURM_CONF")) environment.set("SLURM_CONF", conf);
  return environment.take();
}

const char* splitArgumentText(const std::string& text, std::vector<std::string>* words) {
  if (text.find_first_not_of(" \t") == std::string::npos) {
    words->clear();
    return nullptr;
  }
  // The split wants a program first: a stand-in word keeps an empty first argument ("") valid.
  std::vector<std::string> split;
  // The text "a b" is split as x, a, b, and dropping the first word below leaves a, b.
  if (const char* why = splitCommand("x " + text, &split)) return why;
  words->assign(split.begin() + 1, split.end());
  return nullptr;
}

// Fills the plan step by step, so after a refusal it may be partly filled and must not be used.
const char* buildSubmitPlan(const GridJobDesc& job, const LaunchIdentity* account, SubmitPlan* plan) {
  std::string command, arguments, hostList;
  if (!utf8(job.command, job.commandLength, &command) || !utf8(job.arguments, job.argumentsLength, &arguments))
    return "the command or its arguments are not text a process can take";
  if (!utf8(job.jobName, job.jobNameLength, &plan->jobName) || !utf8(job.hostList, job.hostListLength, &hostList))
    return "the job name or the host list is not text";
  if (const char* why = splitCommand(command, &plan->words)) return why;
  std::vector<std::string> more;
  if (const char* why = splitArgumentText(arguments, &more)) return why;
  plan->words.insert(plan->words.end(), more.begin(), more.end());
  plan->hosts = splitHosts(hostList);

  ChildEnvironment environment;
  inheritAllowed(&environment);
  setAccountVariables(account, &environment);
  if (const char* conf = std::getenv("SLURM_CONF")) environment.set("SLURM_CONF", conf);
  // The pairs go in last, and as SLURM_* names are refused there, the SLURM_CONF set above stands.
  if (const char* why = addPairs(job, &environment)) return why;
  plan->environment = environment.take();
  return nullptr;
}

bool nodeChoice(const std::vector<std::string>& hosts, const std::vector<std::string>& nodes,
                std::string* option) {
  option->clear();
  if (hosts.empty()) return true;
  // A single host is not looked up in nodes, so this succeeds even with an empty node list and
  // leaves an unknown name to sbatch.
  if (hosts.size() == 1) {
    *option = "--nodelist=" + hosts.front();
    return true;
  }
  std::string excluded;
  bool anyListed = false;
  // With hosts a, c and nodes a, b, c, d this collects "b,d". A host that is no node is passed
  // over as long as another one is listed.
  for (const std::string& node : nodes) {
    if (listed(hosts, node)) anyListed = true;
    else excluded += (excluded.empty() ? "" : ",") + node;
  }
  // Without this, hosts that match nothing would exclude every node of the partition.
  if (!anyListed) return false;
  // When every node is wanted the option stays empty and submitArguments adds none.
  if (!excluded.empty()) *option = "--exclude=" + excluded;
  return true;
}

std::vector<std::string> submitArguments(const JobSessionParams& session, const SubmitPlan& plan,
                                         const std::string& nodeOption, const LaunchIdentity* switchTo,
                                         const std::string& script) {
  // --parsable makes sbatch print the job id without the sentence around it. Without the two
  // /dev/null options Slurm would write the job's output to a file of its own naming.
  std::vector<std::string> argv = {"sbatch", "--parsable", "--nodes=1", "--ntasks=1",
                                   "--output=/dev/null", "--error=/dev/null", "--export=ALL"};
  if (!plan.jobName.empty()) argv.push_back("--job-name=" + plan.jobName);
  if (!session.partition.empty()) argv.push_back("--partition=" + session.partition);
  if (!session.account.empty()) argv.push_back("--account=" + session.account);
  if (switchTo) {
    argv.push_back("--uid=" + std::to_string(switchTo->uid));
    argv.push_back("--gid=" + std::to_string(switchTo->gid));
  }
  if (!nodeOption.empty()) argv.push_back(nodeOption);
  // sbatch stops reading options at the script and passes on what follows, so every option must be
  // in place by now. A job word such as "--nodes=4" after it reaches the job and does not alter
  // the submission.
  argv.push_back(script);
  argv.insert(argv.end(), plan.words.begin(), plan.words.end());
  return argv;
}

}  // namespace hq
