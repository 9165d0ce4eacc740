/*
 * Turns what sbatch and squeue print into job ids and SlurmJob records, and builds the squeue
 * command whose columns the line reader expects. Bytes are cut into views first and copied into
 * strings only when a result is kept. Readers return null on success and a fixed message
 * otherwise, and write to the caller's output only on success. One malformed job line therefore
 * refuses the whole answer. The format in queueArguments and the field indexes in readQueueLines
 * belong together and must change together.
 */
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

// A wait status as Slurm keeps it: the exit code in the second byte, a signal in the low bits.
bool readWaitStatus(std::string_view text, int32_t* status) {
  // Five digits are enough for 65535, the largest 16-bit status, and keep atoi far from overflow.
  // The range check below then refuses 65536 to 99999.
  if (!isDecimal(text, 5)) return false;
  uint32_t value = uint32_t(std::atoi(std::string(text).c_str()));
  if (value > 0xffff) return false;
  // "768" is 0x300: no low bits, so the exit code is 3. "15" has signal 15 and becomes
  // HQ_ELS_EXIT_SIGNAL + 15. Bit 0x80 is in neither mask, so "139" (0x8b) reads as signal 11.
  uint32_t signal = value & 0x7f;
  *status = signal ? int32_t(HQ_ELS_EXIT_SIGNAL + signal) : int32_t((value >> 8) & 0xff);
  return true;
}

// The fields of a line, each closed by '|'.
bool splitFields(std::string_view line, std::string_view* fields, size_t count) {
  // The views point into the text behind `line`, which must outlive them. Too few bars fail here,
  // while an extra field or text after the last bar fails the final empty check.
  for (size_t i = 0; i < count; ++i) {
    size_t bar = line.find('|');
    if (bar == std::string_view::npos) return false;
    fields[i] = line.substr(0, bar);
    line.remove_prefix(bar + 1);
  }
  return line.empty();
}

}  // namespace

uint32_t slurmStateOf(std::string_view word) {
  // "CANCELLED by 0" prints as its first word; a trailing '+' marks a state with flags. A job that
  // is COMPLETING (also a cancelled one) may still have processes and has no final wait status
  // yet, so it has not ended.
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
                 {"COMPLETING", HQ_GRID_JOB_RUNNING},  {"COMPLETED", HQ_GRID_JOB_ENDED},
                 {"CANCELLED", HQ_GRID_JOB_ENDED},     {"FAILED", HQ_GRID_JOB_ENDED},
                 {"TIMEOUT", HQ_GRID_JOB_ENDED},       {"NODE_FAIL", HQ_GRID_JOB_ENDED},
                 {"PREEMPTED", HQ_GRID_JOB_ENDED},     {"BOOT_FAIL", HQ_GRID_JOB_ENDED},
                 {"DEADLINE", HQ_GRID_JOB_ENDED},      {"OUT_OF_MEMORY", HQ_GRID_JOB_ENDED},
                 {"SPECIAL_EXIT", HQ_GRID_JOB_ENDED},  {"REVOKED", HQ_GRID_JOB_ENDED}};
  for (const auto& row : kStates)
    if (row.word == word) return row.state;
  // Zero works as "unknown" because readQueueLines refuses a line whose state is 0, so a new Slurm
  // word must be added to the table before jobs in that state can be read.
  return 0;
}

bool isJobId(std::string_view text) { return isDecimal(text, 20); }

const char* readSubmitAnswer(std::string_view answer, std::string* id) {
  std::string_view line = firstLine(answer);
  // Without a ';' find returns npos and substr keeps the whole line; "123;alpha" becomes "123".
  line = line.substr(0, line.find(';'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!isJobId(line)) return "sbatch answered no job id";
  *id = std::string(line);
  return nullptr;
}

std::vector<std::string> queueArguments(const std::string& ids) {
  // The bar after each colon is the suffix squeue prints behind that column, which gives the
  // closed fields splitFields needs.
  return {"squeue", "--noheader", "--states=all", "--jobs=" + ids,
          "--Format=JobID:|,State:|,exit_code:|,NodeList:|"};
}

const char* readQueueLines(std::string_view answer, std::vector<SlurmJob>* jobs) {
  std::vector<SlurmJob> found;
  while (!answer.empty()) {
    std::string_view line = firstLine(answer);
    // The last line may lack its newline, and removing more than the view holds is undefined,
    // hence the min.
    answer.remove_prefix(std::min(answer.size(), line.size() + 1));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    std::string_view fields[4];
    if (!splitFields(line, fields, 4)) return "a job line is not \"ID|STATE|WAITSTATUS|NODES|\"";
    SlurmJob job;
    job.id = std::string(fields[0]);
    job.state = slurmStateOf(fields[1]);
    if (!isJobId(job.id) || !job.state) return "a job line has no job id or no job state";
    if (!readWaitStatus(fields[2], &job.exitStatus)) return "a job line's wait status is not a number";
    // A blank inside the list is refused; trailing blanks of the line were cut above, but they
    // come after the closing bar.
    if (fields[3].find_first_of(" \t") != std::string_view::npos) return "a job line's node list holds a blank";
    // "(null)" stands for no node yet and becomes the empty string; a job on several nodes keeps
    // squeue's list text as it is.
    job.node = fields[3] == "(null)" ? std::string() : std::string(fields[3]);
    found.push_back(std::move(job));
  }
  *jobs = std::move(found);
  return nullptr;
}

}  // namespace hq
