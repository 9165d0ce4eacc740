/*
 * Submits, ends and queries grid jobs by running Slurm's own commands and reading their output. A
 * submit settles the account, the plan and the node option before it runs sbatch, then shares one
 * JobRecord between the caller's handle and the watcher, which delivers the job's events. The
 * script handed to sbatch is written once by the constructor into a private folder and removed by
 * the destructor. Each operation turns a command's failure into a status and posts it to the sink,
 * if there is one.
 */
#include "platform/extensions/hqegrid/grid_jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

#include "hq/hqels.h"
#include "hq/kernel.h"
#include "platform/extensions/hqegrid/slurm_command.h"
#include "platform/extensions/hqels/launch_text.h"
#include "platform/extensions/hqfileio/utf8_text.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

// exec replaces the shell with the server, so the job's exit status is the server's own, and "$@"
// passes each argument on unsplit.
constexpr char kScript[] = "#!/bin/sh\n# The grid extension's job: the server's argv follows.\nexec \"$@\"\n";

Status refuse(StatusSink* sink, const char* why) {
  if (sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_GRID_JOB, why);
  return HQ_E_GRID_JOB;
}

// Empty lines are dropped, and a last line without a newline still counts: "n1\n\nn2" gives n1 and
// n2.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> found;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) found.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return found;
}

// scancel's and squeue's word for a job that is over or unknown.
bool jobIsGone(const CommandResult& result) {
  return result.err.find("Invalid job id") != std::string::npos ||
         result.err.find("already completed") != std::string::npos ||
         result.err.find("Job/step already completing or completed") != std::string::npos;
}

}  // namespace

Status runSlurm(const std::vector<std::string>& argv, uint32_t timeOutSeconds, CommandResult* result,
                const std::vector<std::string>& environment) {
  // A command that could not be run has its reason put into err, so that postSlurmFailure gets it
  // through the same result as a command's own complaint.
  if (const char* why = runCommand(argv, environment, timeOutSeconds, result)) {
    result->err = why;
    return HQ_E_GRID_COMMAND;
  }
  // Tested before the exit code, so a stopped command is reported as a time-out whatever code it
  // left.
  if (result->timedOut) return HQ_E_GRID_COMMAND_TIMEOUT;
  return result->exitCode == 0 ? HQ_OK : HQ_E_GRID_COMMAND;
}

void postSlurmFailure(StatusSink* sink, Status status, const char* program, const CommandResult& result,
                      uint32_t timeOutSeconds) {
  if (!sink) return;
  if (status == HQ_E_GRID_COMMAND_TIMEOUT)
    hqSinkPostMsg(sink, HQ_SEV_ERROR, status, program, timeOutSeconds);
  else
    hqSinkPostMsg(sink, HQ_SEV_ERROR, status, program, commandComplaint(result).c_str());
}

GridJobs::GridJobs(HostKernel* kernel) : kernel_(kernel) { writeScript(); }

GridJobs::~GridJobs() {
  // The script goes first, because rmdir removes only an empty folder.
  if (!script_.empty()) unlink(script_.c_str());
  if (!folder_.empty()) rmdir(folder_.c_str());
}

// On failure script_ stays empty, which makes valid() false. folder_ is set as soon as the folder
// exists, so the destructor removes it even when the script could not be written.
bool GridJobs::writeScript() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/hqegrid-XXXXXX";
  if (!mkdtemp(folder.data())) return false;  // mode 0700
  folder_ = folder;
  std::string script = folder + "/job";
  int fd = open(script.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (fd < 0) return false;
  // The length leaves out the literal's closing NUL. A short write counts as failure, so a
  // truncated script is never used.
  bool written = write(fd, kScript, sizeof kScript - 1) == ssize_t(sizeof kScript - 1);
  close(fd);
  if (written) script_ = script;
  else unlink(script.c_str());
  return written;
}

bool GridJobs::rootAllowed() {
  return kernel_ && kernel_->hqOptionIsSet(HQ_ELS_ALLOW_ROOT_OPTION, HQ_ELS_ALLOW_ROOT_OPTION_LENGTH);
}

Status GridJobs::nodeOption(const SubmitPlan& plan, const GridSession& session, std::string* option,
                            StatusSink* sink) {
  std::vector<std::string> nodes;
  // sinfo is asked only when the plan names several hosts. For one host or none, nodeChoice gets
  // an empty node list.
  if (plan.hosts.size() > 1) {
    std::vector<std::string> argv = {"sinfo", "--noheader", "--Node", "--format=%N"};
    if (!session.params.partition.empty()) argv.push_back("--partition=" + session.params.partition);
    CommandResult result;
    if (Status status = runSlurm(argv, session.timeOutSeconds, &result)) {
      postSlurmFailure(sink, status, "sinfo", result, session.timeOutSeconds);
      return status;
    }
    nodes = lines(result.out);
  }
  if (nodeChoice(plan.hosts, nodes, option)) return HQ_OK;
  std::string list;
  for (const std::string& host : plan.hosts) list += (list.empty() ? "" : ",") + host;
  if (sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_GRID_HOSTS, list.c_str());
  return HQ_E_GRID_HOSTS;
}

Status GridJobs::submit(GridSession* session, const GridJobDesc* job, GridJobCallbackFn callback,
                        uint32_t childId, GridJob** out, StatusSink* sink) {
  if (!session || !job || job->size != sizeof(GridJobDesc) || !out) return HQ_E_INVALID_ARG;
  *out = nullptr;
  ProcessStartRequest identity{};
  identity.credential = job->credential ? job->credential : session->credential;
  LaunchAccount account;
  // The account comes first because the plan is built for it. The job's own credential takes
  // precedence over the session's.
  if (Status status = chooseLaunchAccount(identity, *own_.identity(), rootAllowed(), sink, &account))
    return status;
  SubmitPlan plan;
  if (const char* why = buildSubmitPlan(*job, account.account, &plan)) return refuse(sink, why);
  std::string option;
  if (Status status = nodeOption(plan, *session, &option, sink)) return status;

  CommandResult result;
  std::vector<std::string> argv = submitArguments(session->params, plan, option, account.switchTo, script_);
  if (Status status = runSlurm(argv, session->timeOutSeconds, &result, plan.environment)) {
    postSlurmFailure(sink, status, "sbatch", result, session->timeOutSeconds);
    return status;
  }
  auto record = std::make_shared<JobRecord>();
  // By now sbatch has succeeded. Without a readable id there is nothing to give to scancel or the
  // watcher, so the call ends with HQ_E_GRID_ANSWER.
  if (const char* why = readSubmitAnswer(result.out, &record->id)) {
    if (sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_GRID_ANSWER, "sbatch", why);
    return HQ_E_GRID_ANSWER;
  }
  record->childId = childId;
  record->callback = callback;
  record->timeOutSeconds = session->timeOutSeconds;
  // The handle takes its own reference to the record, so it stays valid when the local one is
  // moved to the watcher below.
  auto* handle = new (std::nothrow) GridJob{record, std::u16string(record->id.begin(), record->id.end())};
  if (!handle) {
    // The job is already queued, and without a handle the caller could never end it, so it is
    // cancelled here. The outcome of scancel is not looked at.
    runSlurm({"scancel", record->id}, session->timeOutSeconds, &result);
    return HQ_E_NOMEM;
  }
  *out = handle;
  // Last: from here on the job's events may come.
  watcher_.watch(std::move(record));
  return HQ_OK;
}

Status GridJobs::end(GridJob* job, StatusSink* sink) {
  if (!job) return HQ_OK;
  // The handle is consumed whatever the outcome: after a failed scancel the caller cannot call
  // again with it.
  std::unique_ptr<GridJob> owned(job);
  // When release returns true, no scancel is sent.
  if (watcher_.release(job->record.get())) return HQ_OK;
  CommandResult result;
  Status status = runSlurm({"scancel", job->record->id}, job->record->timeOutSeconds, &result);
  // The job may finish between the release and scancel. That is the state the caller wanted, so it
  // counts as success.
  if (status == HQ_E_GRID_COMMAND && jobIsGone(result)) return HQ_OK;
  if (status) postSlurmFailure(sink, status, "scancel", result, job->record->timeOutSeconds);
  return status;
}

Status GridJobs::status(GridSession* session, const char16_t* jobId, uint64_t jobIdLength,
                        GridJobStatus* status, StatusSink* sink) {
  if (!session || !jobId || !status || status->size != sizeof(GridJobStatus)) return HQ_E_INVALID_ARG;
  std::string id;
  // The id goes into squeue's arguments, so it must pass isJobId first.
  if (!launchTextToUtf8({jobId, size_t(jobIdLength)}, &id) || !isJobId(id)) return HQ_E_INVALID_ARG;
  CommandResult result;
  Status failed = runSlurm(queueArguments(id), session->timeOutSeconds, &result);
  std::vector<SlurmJob> jobs;
  const char* why = failed ? nullptr : readQueueLines(result.out, &jobs);
  // An answer that reads well but does not hold exactly one job also means unknown. This test also
  // ensures that jobs.front() below has an element.
  if ((failed == HQ_E_GRID_COMMAND && jobIsGone(result)) || (!failed && !why && jobs.size() != 1)) {
    if (sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_GRID_JOB_UNKNOWN, id.c_str());
    return HQ_E_GRID_JOB_UNKNOWN;
  }
  if (failed) {
    postSlurmFailure(sink, failed, "squeue", result, session->timeOutSeconds);
    return failed;
  }
  if (!why && jobs.front().id != id) why = "it describes another job";
  if (why) {
    if (sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_GRID_ANSWER, "squeue", why);
    return HQ_E_GRID_ANSWER;
  }
  const SlurmJob& read = jobs.front();
  // The string is on the heap because status->node points into it after the return; extension
  // carries it for the later release. A node name that does not convert is reported as none.
  auto* node = new (std::nothrow) std::u16string;
  if (!node) return HQ_E_NOMEM;
  if (!fileio::appendUtf16FromUtf8(read.node, *node)) node->clear();
  status->state = read.state;
  status->node = node->empty() ? nullptr : node->c_str();
  status->nodeLength = node->size();
  status->exitStatus = read.exitStatus;
  status->extension = node;
  return HQ_OK;
}

}  // namespace hq
