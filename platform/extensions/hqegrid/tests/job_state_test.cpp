// Readers of Slurm's answers: job states, the submit answer and squeue's job lines, with the
// shapes they refuse.
#include <gtest/gtest.h>

#include "hq/hqegrid.h"
#include "hq/hqels.h"
#include "platform/extensions/hqegrid/job_state.h"

namespace hq {
namespace {

TEST(JobState, StateWords) {
  // State 0 means the word is no job state. Matching is exact about case and trailing blanks, yet
  // "CANCELLED+" with its plus sign still counts as ended.
  const struct {
    const char* word;
    uint32_t state;
  } kCases[] = {{"PENDING", HQ_GRID_JOB_PENDING},   {"CONFIGURING", HQ_GRID_JOB_PENDING},
                {"RUNNING", HQ_GRID_JOB_RUNNING},   {"SUSPENDED", HQ_GRID_JOB_RUNNING},
                {"COMPLETING", HQ_GRID_JOB_RUNNING}, {"COMPLETED", HQ_GRID_JOB_ENDED},
                {"CANCELLED", HQ_GRID_JOB_ENDED},   {"CANCELLED+", HQ_GRID_JOB_ENDED},
                {"FAILED", HQ_GRID_JOB_ENDED},      {"TIMEOUT", HQ_GRID_JOB_ENDED},
                {"NODE_FAIL", HQ_GRID_JOB_ENDED},   {"running", 0},
                {"", 0},                            {"RUNNING ", 0}};
  for (const auto& c : kCases) EXPECT_EQ(slurmStateOf(c.word), c.state) << c.word;
}

TEST(JobState, SubmitAnswer) {
  // The id is the digits up to a semicolon or line end, so "42;cluster" gives 42. A sign, a blank
  // or other words refuse the answer, as does the 21-digit number, which is more than 64 bits can
  // hold.
  const struct {
    const char* answer;
    const char* id;  // null: refused
  } kCases[] = {{"42\n", "42"},        {"42;cluster\n", "42"}, {"42", "42"},  {"42\r\nmore", "42"},
                {"", nullptr},         {"Submitted batch job 42\n", nullptr}, {"-1\n", nullptr},
                {"4 2\n", nullptr},    {"123456789012345678901\n", nullptr}};
  for (const auto& c : kCases) {
    std::string id = "untouched";
    const char* why = readSubmitAnswer(c.answer, &id);
    EXPECT_EQ(why == nullptr, c.id != nullptr) << c.answer;
    // A refused answer must leave the caller's id alone.
    EXPECT_EQ(id, c.id ? c.id : "untouched") << c.answer;
  }
}

TEST(JobState, QueueLines) {
  std::vector<SlurmJob> jobs;
  ASSERT_EQ(readQueueLines("7|PENDING|0||\n8|RUNNING|0|node1|\n9|FAILED|768|node1|\n"
                           "10|CANCELLED|15|node2|\n11|COMPLETED|0|(null)|\n\n",
                           &jobs),
            nullptr);
  // Asserted, since the checks below index up to jobs[4]; the blank line at the end adds no job.
  ASSERT_EQ(jobs.size(), 5u);
  EXPECT_EQ(jobs[0].id, "7");
  EXPECT_EQ(jobs[0].state, HQ_GRID_JOB_PENDING);
  EXPECT_EQ(jobs[0].node, "");
  EXPECT_EQ(jobs[1].state, HQ_GRID_JOB_RUNNING);
  EXPECT_EQ(jobs[1].node, "node1");
  EXPECT_EQ(jobs[2].exitStatus, 3);  // exit code 3 in the wait status' second byte
  // A low byte of 15 means the job was ended by signal 15, reported as an offset from
  // HQ_ELS_EXIT_SIGNAL so that it can't be mistaken for exit code 15.
  EXPECT_EQ(jobs[3].exitStatus, int32_t(HQ_ELS_EXIT_SIGNAL) + 15);
  // Slurm's "(null)" is read as no node, the same as an empty field.
  EXPECT_EQ(jobs[4].node, "");

  // Variations on well-formed lines like those accepted above, each wrong in one respect.
  const char* kRefused[] = {
      "7|PENDING|0|",              // a field missing
      "7|PENDING|0||extra|",       // one too many
      "7|PENDING|0||x",            // no closing bar
      "x|PENDING|0||",             // no job id
      "7|WAITING|0||",             // no job state
      "7|PENDING|-1||",            // no wait status
      "7|PENDING|65536||",         // above 16 bits
      "7|RUNNING|0|node 1|",       // a blank in the node list
  };
  for (const char* line : kRefused) {
    // Starts with one default job, so a refusal that cleared or extended the list would show in
    // its size.
    std::vector<SlurmJob> untouched(1);
    EXPECT_NE(readQueueLines(line, &untouched), nullptr) << line;
    EXPECT_EQ(untouched.size(), 1u);
  }
}

TEST(JobState, QueueArgumentsNameOnlySlurmsOwnFields) {
  std::vector<std::string> argv = queueArguments("4,5");
  EXPECT_EQ(argv.front(), "squeue");
  EXPECT_EQ(argv[3], "--jobs=4,5");
  // The fields come in the order readQueueLines expects, each closed by a bar, which is why a
  // pending job without a node reads "7|PENDING|0||".
  EXPECT_EQ(argv.back(), "--Format=JobID:|,State:|,exit_code:|,NodeList:|");
}

}  // namespace
}  // namespace hq
