#include "platform/extensions/hqegrid/job_state.h"

#include <algorithm>
#include <cstdlib>

#include "hq/hqegrid.h"
#include "hq/hqels.h"

namespace hq {
namespace {

std::string_view firstLine(std::string_view text) {
  size_t end = text.find('\n');
  return end == std::string_view::npos ? text : text.substr(0, end);
}

bool isDecimal(std::string_view text, size_t longest) {
  return !text.empty() && text.size() <= longest &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The value of the last " KEY=" field of a record line (or of its first field), up to the next
// blank.
bool fieldValue(std::string_view line, std::string_view key, std::string_view* value) {
  std::string pattern = " " + std::string(key) + "=";
  size_t at = line.rfind(pattern);
  size_t start;
  if (at != std::string_view::npos) start = at + pattern.size();
  else if (line.substr(0, pattern.size() - 1) == pattern.substr(1)) start = pattern.size() - 1;
  else return false;
  size_t end = line.find(' ', start);
  *value = line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  return true;
}

// "CODE:SIGNAL" of ExitCode.
bool readExitCode(std::string_view text, int32_t* status) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view code = text.substr(0, colon), signal = text.substr(colon + 1);
  if (!isDecimal(code, 3) || !isDecimal(signal, 3)) return false;
  int32_t signalNumber = std::atoi(std::string(signal).c_str());
  int32_t exitCode = std::atoi(std::string(code).c_str());
  if (exitCode > 255 || signalNumber > 127) return false;
  *status = signalNumber ? int32_t(HQ_ELS_EXIT_SIGNAL) + signalNumber : exitCode;
  return true;
}

// A node list as Slurm prints it: "(null)" or empty for none.
std::string nodeOf(std::string_view text) {
  return text == "(null)" || text == "None" ? std::string() : std::string(text);
}

}  // namespace

uint32_t slurmStateOf(std::string_view word) {
  // "CANCELLED by 0" prints as its first word; a trailing '+' marks a state with flags.
  if (!word.empty() && word.back() == '+') word.remove_suffix(1);
  static constexpr struct {
    std::string_view word;
    uint32_t state;
  } kStates[] = {{"PENDING", HQ_GRID_JOB_PENDING},     {"CONFIGURING", HQ_GRID_JOB_PENDING},
                 {"REQUEUED", HQ_GRID_JOB_PENDING},    {"REQUEUE_HOLD", HQ_GRID_JOB_PENDING},
                 {"REQUEUE_FED", HQ_GRID_JOB_PENDING}, {"RESV_DEL_HOLD", HQ_GRID_JOB_PENDING},
                 {"RUNNING", HQ_GRID_JOB_RUNNING},     {"SUSPENDED", HQ_GRID_JOB_RUNNING},
                 {"STOPPED", HQ_GRID_JOB_RUNNING},     {"RESIZING", HQ_GRID_JOB_RUNNING},
                 {"SIGNALING", HQ_GRID_JOB_RUNNING},   {"STAGE_OUT", HQ_GRID_JOB_RUNNING},
                 {"COMPLETING", HQ_GRID_JOB_ENDED},    {"COMPLETED", HQ_GRID_JOB_ENDED},
                 {"CANCELLED", HQ_GRID_JOB_ENDED},     {"FAILED", HQ_GRID_JOB_ENDED},
                 {"TIMEOUT", HQ_GRID_JOB_ENDED},       {"NODE_FAIL", HQ_GRID_JOB_ENDED},
                 {"PREEMPTED", HQ_GRID_JOB_ENDED},     {"BOOT_FAIL", HQ_GRID_JOB_ENDED},
                 {"DEADLINE", HQ_GRID_JOB_ENDED},      {"OUT_OF_MEMORY", HQ_GRID_JOB_ENDED},
                 {"SPECIAL_EXIT", HQ_GRID_JOB_ENDED},  {"REVOKED", HQ_GRID_JOB_ENDED}};
  for (const auto& row : kStates)
    if (row.word == word) return row.state;
  return 0;
}

bool isJobId(std::string_view text) { return isDecimal(text, 20); }

const char* readSubmitAnswer(std::string_view answer, std::string* id) {
  std::string_view line = firstLine(answer);
  line = line.substr(0, line.find(';'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!isJobId(line)) return "sbatch answered no job id";
  *id = std::string(line);
  return nullptr;
}

const char* readQueueLines(std::string_view answer, std::vector<SlurmJob>* jobs) {
  std::vector<SlurmJob> found;
  while (!answer.empty()) {
    std::string_view line = firstLine(answer);
    answer.remove_prefix(std::min(answer.size(), line.size() + 1));
    if (line.empty()) continue;
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return "a job line has no state";
    SlurmJob job;
    std::string_view rest = line.substr(blank + 1);
    size_t second = rest.find(' ');
    std::string_view word = rest.substr(0, second);
    job.id = std::string(line.substr(0, blank));
    job.state = slurmStateOf(word);
    if (!isJobId(job.id) || !job.state) return "a job line is not \"ID STATE NODES\"";
    if (second != std::string_view::npos) {
      std::string_view nodes = rest.substr(second + 1);
      if (nodes.find(' ') != std::string_view::npos) return "a job line has more than three fields";
      job.node = nodeOf(nodes);
    }
    found.push_back(std::move(job));
  }
  *jobs = std::move(found);
  return nullptr;
}

const char* readJobRecord(std::string_view answer, SlurmJob* job) {
  std::string_view line = firstLine(answer);
  std::string_view id, state, exitCode, nodes;
  // The job id leads the line; no later field may stand in for it.
  if (line.substr(0, 6) != "JobId=") return "the record does not begin with JobId=";
  id = line.substr(6, line.find(' ') - 6);
  if (!isJobId(id)) return "the record's job id is not a number";
  if (!fieldValue(line, "JobState", &state) || !slurmStateOf(state)) return "the record has no job state";
  SlurmJob read;
  read.id = std::string(id);
  read.state = slurmStateOf(state);
  if (fieldValue(line, "ExitCode", &exitCode)) {
    if (!readExitCode(exitCode, &read.exitStatus)) return "the record's exit code is not CODE:SIGNAL";
    read.hasExit = true;
  }
  if (fieldValue(line, "NodeList", &nodes)) read.node = nodeOf(nodes);
  *job = std::move(read);
  return nullptr;
}

}  // namespace hq
