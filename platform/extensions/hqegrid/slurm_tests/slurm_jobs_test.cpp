// The grid extension on a real Slurm cluster (run beside tests/e2e/slurm.py, which exports
// SLURM_CONF, HQ_GRID_SETTINGS and HQ_TEST_SLURM_NODE): a job runs on the cluster's node and
// ends with its exit code, is cancelled, gets its secrets in its environment and nowhere else,
// and is refused for an account it may not run as.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "hq/hqels.h"
#include "platform/extensions/hqegrid/slurm_tests/slurm_shell.h"
#include "platform/extensions/hqegrid/tests/fake_slurm.h"

namespace hq::testing {
namespace {

std::u16string node() {
  const char* name = getenv("HQ_TEST_SLURM_NODE");
  std::string text = name ? name : "";
  return std::u16string(text.begin(), text.end());
}

class SlurmJobs : public GridExtensionTest {
 protected:
  SlurmJobs() : GridExtensionTest({"LAUNCH.ALLOWROOT"}, Backing::kCluster) {}
  void SetUp() override {
    ASSERT_NE(getenv("SLURM_CONF"), nullptr) << "run beside tests/e2e/slurm.py";
    ASSERT_NE(grid_, nullptr);
  }
  GridJobStatus status(GridSession* session, const std::u16string& id) {
    GridJobStatus status;
    EXPECT_EQ(grid_->gridJobStatus(session, id.data(), id.size(), &status, &sink_), HQ_OK);
    GridJobStatus copy = status;
    grid_->gridJobStatusFree(&status, nullptr);
    return copy;
  }
  std::u16string idOf(GridJob* job) {
    char16_t buffer[32];
    uint64_t length = 32;
    EXPECT_EQ(grid_->gridJobIdText(job, buffer, &length, nullptr), HQ_OK);
    return std::u16string(buffer, length);
  }
};

TEST_F(SlurmJobs, RunsOnTheNodeAndEndsWithItsExitCode) {
  // The job ends only once its running state was reported: on a loaded machine a job that ends by
  // itself can come and go between two looks at the queue.
  char folder[] = "/tmp/hqgridjobXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string go = std::string(folder) + "/go";
  std::string script = "while [ ! -e " + go + " ]; do sleep 0.1; done; exit 3";
  std::u16string arguments = u"-c \"" + std::u16string(script.begin(), script.end()) + u"\"";
  GridSession* session = openSession();
  GridJob* job = nullptr;
  ASSERT_EQ(submit(session, this->job(u"/bin/sh", arguments.c_str()), 11, &job), HQ_OK);
  std::u16string id = idOf(job);
  ASSERT_TRUE(GridEvents::instance().waitFor(1));
  std::ofstream(go).put('\n');
  ASSERT_TRUE(GridEvents::instance().waitFor(2));
  std::vector<GridEventRecord> events = GridEvents::instance().events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, HQ_GRID_EVENT_RUNNING);
  EXPECT_EQ(events[0].host, node());
  EXPECT_EQ(events[1].event, HQ_GRID_EVENT_ENDED);
  for (const GridEventRecord& event : events) {
    EXPECT_EQ(event.childId, 11u);
    EXPECT_TRUE(event.afterSubmit);
  }
  GridJobStatus ended = status(session, id);
  EXPECT_EQ(ended.state, HQ_GRID_JOB_ENDED);
  EXPECT_EQ(ended.exitStatus, 3);
  EXPECT_EQ(grid_->gridJobEnd(job, &sink_), HQ_OK);
  std::remove(go.c_str());
  rmdir(folder);
}

TEST_F(SlurmJobs, EndCancelsARunningJob) {
  // The job is cancelled only once its command runs: Slurm reports a job running while its step
  // is still being set up, and a step cancelled before its command started ends without the
  // signal.
  char folder[] = "/tmp/hqgridjobXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string started = std::string(folder) + "/started";
  std::string script = ": > " + started + "; exec sleep 300";
  std::u16string arguments = u"-c \"" + std::u16string(script.begin(), script.end()) + u"\"";
  GridSession* session = openSession();
  GridJob* job = nullptr;
  ASSERT_EQ(submit(session, this->job(u"/bin/sh", arguments.c_str()), 12, &job), HQ_OK);
  std::u16string id = idOf(job);
  ASSERT_TRUE(GridEvents::instance().waitFor(1));
  EXPECT_EQ(status(session, id).state, HQ_GRID_JOB_RUNNING);
  for (int i = 0; i < 600 && access(started.c_str(), F_OK) != 0; ++i)  // a hang guard
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(access(started.c_str(), F_OK), 0) << "the job's command never ran";
  ASSERT_EQ(grid_->gridJobEnd(job, &sink_), HQ_OK);
  GridJobStatus cancelled{};
  for (int i = 0; i < 600 && cancelled.state != HQ_GRID_JOB_ENDED; ++i) {  // a hang guard
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancelled = status(session, id);
  }
  EXPECT_EQ(cancelled.state, HQ_GRID_JOB_ENDED);
  EXPECT_EQ(cancelled.exitStatus, int32_t(HQ_ELS_EXIT_SIGNAL) + 15);
  EXPECT_EQ(GridEvents::instance().events().size(), 1u);  // no end event after the release
  std::remove(started.c_str());
  rmdir(folder);
}

TEST_F(SlurmJobs, SecretsReachTheJobsEnvironmentOnly) {
  char folder[] = "/tmp/hqgridjobXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/environment";
  GridSession* session = openSession();
  std::string script = "env > " + file + "; sleep 300";
  std::u16string arguments = u"-c \"" + std::u16string(script.begin(), script.end()) + u"\"";
  GridJob* job = nullptr;
  ASSERT_EQ(submit(session, this->job(u"/bin/sh", arguments.c_str()), 13, &job), HQ_OK);
  std::u16string id16 = idOf(job);
  std::string id(id16.begin(), id16.end());
  ASSERT_TRUE(GridEvents::instance().waitFor(1));
  std::string environment;
  for (int i = 0; i < 600 && environment.find("METAPASS=") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    environment = text.str();
  }
  EXPECT_NE(environment.find("METAPASS=one-time-s3cret\n"), std::string::npos);
  EXPECT_EQ(environment.find("HQ_GRID_SETTINGS"), std::string::npos);
  std::string record = commandOutput("scontrol --oneliner show job " + id);
  EXPECT_NE(record.find("JobId=" + id), std::string::npos);
  EXPECT_EQ(record.find("one-time-s3cret"), std::string::npos);
  EXPECT_EQ(commandOutput("ps -eo args").find("one-time-s3cret"), std::string::npos);
  EXPECT_EQ(grid_->gridJobEnd(job, &sink_), HQ_OK);
  std::remove(file.c_str());
  rmdir(folder);
}

class SlurmAccounts : public GridExtensionTest {
 protected:
  SlurmAccounts() : GridExtensionTest({}, Backing::kCluster) {}
};

TEST_F(SlurmAccounts, RootJobRefusedWithoutAllowRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, as the CI runs";
  ASSERT_NE(grid_, nullptr);
  std::string before = commandOutput("squeue --noheader --states=all --format=%i");
  GridSession* session = openSession();
  GridJob* job = reinterpret_cast<GridJob*>(1);
  EXPECT_EQ(submit(session, this->job(u"/bin/true", nullptr), 14, &job), SHTC_E_USER_REFUSED);
  EXPECT_EQ(job, nullptr);
  EXPECT_EQ(sink_.ids(), std::vector<uint32_t>{HQ_E_LAUNCH_ROOT});
  EXPECT_EQ(commandOutput("squeue --noheader --states=all --format=%i"), before);
}

}  // namespace
}  // namespace hq::testing
