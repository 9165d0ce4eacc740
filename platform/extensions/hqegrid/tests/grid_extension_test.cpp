// The grid extension loaded by name, against stand-ins of the Slurm commands: what sbatch is run
// with, the job's events (after the submit returned, never after the end), status, cancel, the
// account rules and each failure's status.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>

#include "hq/hqels.h"
#include "platform/extensions/hqegrid/tests/fake_slurm.h"
#include "platform/extensions/hqels/tests/els_fixture.h"

namespace hq::testing {
namespace {

bool has(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

bool mentions(const std::vector<std::string>& items, const std::string& text) {
  return std::any_of(items.begin(), items.end(),
                     [&](const std::string& item) { return item.find(text) != std::string::npos; });
}

// Asks twice: the call without a buffer reports the length along with HQ_E_BUFFER_TOO_SMALL, and
// the second fills a text of exactly that length, which has no terminator in it.
std::u16string idText(GridExtension* grid, GridJob* job) {
  uint64_t length = 0;
  EXPECT_EQ(grid->gridJobIdText(job, nullptr, &length, nullptr), HQ_E_BUFFER_TOO_SMALL);
  std::u16string text(length, u'\0');
  EXPECT_EQ(grid->gridJobIdText(job, text.data(), &length, nullptr), HQ_OK);
  return text;
}

class GridExtensionJobs : public GridExtensionTest {
 protected:
  // Differs from the child ids of the tests' own jobs, so an event can be told to be the
  // witness's.
  static constexpr uint32_t kWitnessChild = 99;

  // Submits a job that squeue shows running, beside what `earlier` says of the jobs before it.
  // The watcher asks about its jobs and calls them back in the order they were submitted, so once
  // the witness's event has come, any event still due to an earlier job has come before it.
  GridJob* submitWitness(GridSession* session, const std::string& earlier) {
    slurm_->answer("sbatch", "77\n");
    // One squeue answer serves all watched jobs and replaces the one before, so the lines of the
    // earlier jobs must be handed in again through `earlier`.
    slurm_->answer("squeue", earlier + "77|RUNNING|0|node7|\n");
    GridJob* witness = nullptr;
    EXPECT_EQ(submit(session, job(u"witness", nullptr), kWitnessChild, &witness), HQ_OK);
    return witness;
  }
};

TEST_F(GridExtensionJobs, SubmitRunEndWithEventsAfterTheSubmitReturned) {
  ASSERT_NE(grid_, nullptr);
  GridSession* session = openSession();
  slurm_->answer("sbatch", "4242\n");
  // The job runs at once: the watcher may see it before the submit returned, yet calls back only
  // after.
  slurm_->answer("squeue", "4242|RUNNING|0|node7|\n");
  GridJob* job = nullptr;
  ASSERT_EQ(submit(session, this->job(u"/bin/server -x", u"/NAME \"a b\" \"\""), 17, &job), HQ_OK);
  EXPECT_EQ(idText(grid_, job), u"4242");

  std::vector<std::vector<std::string>> sbatch = slurm_->calls("sbatch");
  ASSERT_EQ(sbatch.size(), 1u);
  const std::vector<std::string>& argv = sbatch[0];
  EXPECT_TRUE(has(argv, "--partition=batch"));
  EXPECT_TRUE(has(argv, "--job-name=Orders_job"));
  EXPECT_TRUE(has(argv, "--export=ALL"));
  EXPECT_FALSE(mentions(argv, "--uid"));  // the hatcher's own identity
  // The command is split at its space into the program and -x, and the arguments into /NAME, the
  // quoted "a b" without its quotes, and an empty argument from the pair of quotes. That makes
  // five entries at the end of argv, with the script's path just before them, at size - 6.
  std::vector<std::string> tail(argv.end() - 5, argv.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"/bin/server", "-x", "/NAME", "a b", ""}));
  const std::string script = argv[argv.size() - 6];
  struct stat info;
  ASSERT_EQ(stat(script.c_str(), &info), 0);
  // Only the owner may read, write or run the script; it still exists once the submit has
  // returned.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The secret may reach the job through the environment alone, which --export=ALL passes on; a
  // command line can be read in the process list.
  EXPECT_FALSE(mentions(argv, "one-time-s3cret"));
  std::vector<std::string> environment = slurm_->lastEnvironment("sbatch");
  EXPECT_TRUE(has(environment, "METAPASS=one-time-s3cret"));
  EXPECT_FALSE(mentions(environment, "GRID.SETTINGS"));

  ASSERT_TRUE(GridEvents::instance().waitFor(1));
  // The answer changes only after the running event was seen. Changed earlier, the watcher might
  // find the job already ended and report nothing but its end.
  slurm_->answer("squeue", "4242|COMPLETED|768|node7|\n");
  ASSERT_TRUE(GridEvents::instance().waitFor(2));
  std::vector<GridEventRecord> events = GridEvents::instance().events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, HQ_GRID_EVENT_RUNNING);
  EXPECT_EQ(events[0].childId, 17u);
  EXPECT_EQ(events[0].host, u"node7");
  EXPECT_EQ(events[1].event, HQ_GRID_EVENT_ENDED);
  for (const GridEventRecord& event : events) EXPECT_TRUE(event.afterSubmit);

  GridJobStatus status;
  const std::u16string id = u"4242";
  ASSERT_EQ(grid_->gridJobStatus(session, id.data(), id.size(), &status, &sink_), HQ_OK);
  EXPECT_EQ(status.state, HQ_GRID_JOB_ENDED);
  // squeue gave 768, a wait status with the exit code in its high byte: 768 / 256 = 3.
  EXPECT_EQ(status.exitStatus, 3);
  EXPECT_EQ(std::u16string(status.node, status.nodeLength), u"node7");
  EXPECT_EQ(grid_->gridJobStatusFree(&status, &sink_), HQ_OK);
  // An ended job is not cancelled.
  EXPECT_EQ(grid_->gridJobEnd(job, &sink_), HQ_OK);
  EXPECT_TRUE(slurm_->calls("scancel").empty());
}

TEST_F(GridExtensionJobs, EndCancelsAPendingJobAndStopsItsEvents) {
  GridSession* session = openSession();
  // With --parsable, sbatch may add the cluster's name after a semicolon. Only the part before it
  // is the job id, as the scancel call below shows.
  slurm_->answer("sbatch", "51;cluster\n");
  slurm_->answer("squeue", "51|PENDING|0||\n");
  GridJob* job = nullptr;
  ASSERT_EQ(submit(session, this->job(u"server", nullptr), 3, &job), HQ_OK);
  EXPECT_EQ(grid_->gridJobEnd(job, &sink_), HQ_OK);
  EXPECT_EQ(slurm_->calls("scancel"), (std::vector<std::vector<std::string>>{{"51"}}));
  // squeue now reports job 51 as cancelled, which would bring an end event if the job were still
  // watched. That event would come before the witness's, so a single event with the witness's id
  // shows that none was sent.
  GridJob* witness = submitWitness(session, "51|CANCELLED|15|node7|\n");
  ASSERT_TRUE(GridEvents::instance().waitFor(1));
  std::vector<GridEventRecord> events = GridEvents::instance().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].childId, kWitnessChild) << "an event came after the end";
  EXPECT_EQ(grid_->gridJobEnd(witness, &sink_), HQ_OK);
  // Ending no job is accepted and counts as success.
  EXPECT_EQ(grid_->gridJobEnd(nullptr, &sink_), HQ_OK);
}

TEST_F(GridExtensionJobs, JobThatEndsBeforeItWasSeenRunningGetsOnlyItsEnd) {
  GridSession* session = openSession();
  slurm_->answer("sbatch", "9\n");
  // The first answer about the job is already a final state, so there is no running event to send
  // before the end.
  slurm_->answer("squeue", "9|FAILED|256|node7|\n");
  GridJob* job = nullptr;
  ASSERT_EQ(submit(session, this->job(u"server", nullptr), 4, &job), HQ_OK);
  ASSERT_TRUE(GridEvents::instance().waitFor(1));
  // Job 9 stays in the squeue answer as failed, so a watcher that still reported it would add a
  // second event before the witness's.
  GridJob* witness = submitWitness(session, "9|FAILED|256|node7|\n");
  ASSERT_TRUE(GridEvents::instance().waitFor(2));
  std::vector<GridEventRecord> events = GridEvents::instance().events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, HQ_GRID_EVENT_ENDED);
  EXPECT_EQ(events[1].childId, kWitnessChild) << "another event came for the ended job";
  grid_->gridJobEnd(job, &sink_);
  grid_->gridJobEnd(witness, &sink_);
}

TEST_F(GridExtensionJobs, JobSlurmNoLongerKnowsHasEnded) {
  GridSession* session = openSession();
  slurm_->answer("sbatch", "10\n");
  // Slurm forgets finished jobs after a while, and squeue then fails with this error. For a
  // watched job that is taken as its end and not as a failed command.
  slurm_->answer("squeue", "", 1, "slurm_load_jobs error: Invalid job id specified\n");
  GridJob* job = nullptr;
  ASSERT_EQ(submit(session, this->job(u"server", nullptr), 6, &job), HQ_OK);
  ASSERT_TRUE(GridEvents::instance().waitFor(1));
  EXPECT_EQ(GridEvents::instance().events()[0].event, HQ_GRID_EVENT_ENDED);
  // Nor is it cancelled at its end.
  EXPECT_EQ(grid_->gridJobEnd(job, &sink_), HQ_OK);
  EXPECT_TRUE(slurm_->calls("scancel").empty());
}

TEST_F(GridExtensionJobs, HostListBecomesANodeChoice) {
  GridSession* session = openSession();
  slurm_->answer("sbatch", "5\n");
  // sinfo names the partition's nodes a, b and c. Slurm's --nodelist asks for all the nodes it
  // names, so a choice between a and b is expressed by excluding the rest, c; a single host can be
  // named directly.
  slurm_->answer("sinfo", "a\nb\nc\n");
  GridJob* job = nullptr;
  ASSERT_EQ(submit(session, this->job(u"server", nullptr, u"a,b"), 5, &job), HQ_OK);
  EXPECT_TRUE(has(slurm_->calls("sbatch").back(), "--exclude=c"));
  EXPECT_TRUE(has(slurm_->calls("sinfo").back(), "--partition=batch"));
  grid_->gridJobEnd(job, nullptr);
  ASSERT_EQ(submit(session, this->job(u"server", nullptr, u"b"), 6, &job), HQ_OK);
  EXPECT_TRUE(has(slurm_->calls("sbatch").back(), "--nodelist=b"));
  grid_->gridJobEnd(job, nullptr);
}

TEST_F(GridExtensionJobs, FailuresAreStatusesWithTheirReason) {
  GridSession* session = openSession();
  // `says` is a piece of text the posted message must contain, so that the reason reaches the user
  // and not just the status. The sleeping case takes 5 s against the session's time-out of 2 s.
  const struct {
    const char* command;
    std::string out, err;
    int exitCode, sleepSeconds;
    const char16_t* arguments;
    const char16_t* hosts;
    Status status;
    const char16_t* says;
  } kCases[] = {
      {"sbatch", "", "sbatch: error: invalid partition specified: batch\n", 1, 0, nullptr, nullptr,
       HQ_E_GRID_COMMAND, u"invalid partition"},
      {"sbatch", "", "", 0, 5, nullptr, nullptr, HQ_E_GRID_COMMAND_TIMEOUT, u"2 s"},
      {"sbatch", "Submitted batch job 5\n", "", 0, 0, nullptr, nullptr, HQ_E_GRID_ANSWER, u"no job id"},
      {"sbatch", "5\n", "", 0, 0, u"\"unclosed", nullptr, HQ_E_GRID_JOB, u"quote"},
      {"sinfo", "a\nb\n", "", 0, 0, nullptr, u"x,y", HQ_E_GRID_HOSTS, u"x,y"},
  };
  for (const auto& c : kCases) {
    // sbatch is first set back to a good answer, so nothing of the round before is left. A case
    // for sbatch then overwrites it, while the sinfo case keeps it and fails for its hosts alone.
    slurm_->answer("sbatch", "5\n");
    slurm_->answer(c.command, c.out, c.exitCode, c.err, c.sleepSeconds);
    sink_.posts.clear();
    // Starts as a non-null value, so the check below proves that submit() stored null over it.
    GridJob* job = reinterpret_cast<GridJob*>(1);
    EXPECT_EQ(submit(session, this->job(u"server", c.arguments, c.hosts), 8, &job), c.status) << c.command;
    EXPECT_EQ(job, nullptr);
    // Exactly one message is posted for each failure, under the same id as the status returned.
    ASSERT_EQ(sink_.ids(), std::vector<uint32_t>{c.status});
    EXPECT_NE(sink_.posts[0].text.find(c.says), std::u16string::npos);
  }
}

TEST_F(GridExtensionJobs, StatusOfAJobSlurmDoesNotKnow) {
  GridSession* session = openSession();
  slurm_->answer("squeue", "", 1, "slurm_load_jobs error: Invalid job id specified\n");
  GridJobStatus status;
  const std::u16string id = u"777";
  EXPECT_EQ(grid_->gridJobStatus(session, id.data(), id.size(), &status, &sink_), HQ_E_GRID_JOB_UNKNOWN);
  // A text that cannot be a job id is an invalid argument, kept apart from a well-formed id that
  // Slurm does not know.
  const std::u16string notAnId = u"-7";
  EXPECT_EQ(grid_->gridJobStatus(session, notAnId.data(), notAnId.size(), &status, &sink_), HQ_E_INVALID_ARG);
}

// Without --allow-root-launch a root srvhatch runs no job as root; other accounts by --uid.
class GridExtensionAccounts : public GridExtensionTest {
 protected:
  // The empty list replaces the default LAUNCH.ALLOWROOT; the base still adds the settings file's
  // option.
  GridExtensionAccounts() : GridExtensionTest({}) {}
};

TEST_F(GridExtensionAccounts, RootRefusedOtherAccountsSwitchedTo) {
  // Both halves need root: the refusal concerns a job that would run as root, and --uid is for
  // switching away from it.
  if (geteuid() != 0) GTEST_SKIP() << "needs root, as the CI runs";
  slurm_->answer("sbatch", "5\n");
  GridSession* own = openSession();
  // The status returned and the message posted differ here: the caller gets the refusal, the sink
  // the reason. The refusal comes before sbatch is run.
  EXPECT_EQ(submit(own, job(u"server", nullptr), 1), SHTC_E_USER_REFUSED);
  EXPECT_EQ(sink_.ids(), std::vector<uint32_t>{HQ_E_LAUNCH_ROOT});
  EXPECT_TRUE(slurm_->calls("sbatch").empty());

  Account nobody = account("nobody");
  ASSERT_TRUE(nobody);
  GridSession* session = openSession(nobody.get());
  GridJob* job = nullptr;
  ASSERT_EQ(submit(session, this->job(u"server", nullptr), 2, &job), HQ_OK);
  const LaunchIdentity* identity = nobody->launchIdentity();
  std::vector<std::string> argv = slurm_->calls("sbatch").back();
  EXPECT_TRUE(has(argv, "--uid=" + std::to_string(identity->uid)));
  EXPECT_TRUE(has(argv, "--gid=" + std::to_string(identity->gid)));
  // The environment is that of the account switched to, not of the root process that submits.
  EXPECT_TRUE(has(slurm_->lastEnvironment("sbatch"), "USER=nobody"));
  grid_->gridJobEnd(job, nullptr);
}

}  // namespace
}  // namespace hq::testing
