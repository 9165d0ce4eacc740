// Grid launches on a real Slurm cluster (run beside tests/e2e/slurm.py): hqserver submitted as a
// job through the real launch driver, the grid launch service and hqegrid, launched on a port as
// the load-balancing algorithms launch it. What Slurm, the operating system and the hatcher's
// listener say is checked: the job runs on the cluster's node and its server connects back and
// serves its port, the node is published under the server's UUID text for the balancer, the
// job's id is the server's process id text, the stop path cancels the job, a job held pending
// on a drained node is given up after the launch time-out and cancelled, a job cancelled before
// it ran ends its launch with its status, and no secret reaches the job's record or a command
// line.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "hq/log_level.h"
#include "hq/status.h"
#include "runtime/testsupport/claimed_port.h"
#include "runtime/testsupport/loopback_port.h"
#include "tests/e2e/grid/grid_hatcher.h"
#include "tests/e2e/grid/slurm_commands.h"

namespace hq::gridtest {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
constexpr milliseconds kPatience{60000};  // a hang guard, never a speed requirement
constexpr uint32_t kLaunchTimeoutMs = 60000;
constexpr char kAppServer[] = "Grid Test";  // an application server of slurm.py's settings file

std::map<std::string, std::string> procEnvironment(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/environ", std::ios::binary);
  std::map<std::string, std::string> environment;
  std::string entry;
  while (std::getline(in, entry, '\0')) {
    size_t eq = entry.find('=');
    environment[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
  }
  return environment;
}

template <typename Check>
bool within(milliseconds limit, Check check) {
  auto deadline = steady_clock::now() + limit;
  while (!check()) {
    if (steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return true;
}

// The hatcher's log lines of the catalogue message with this id.
std::vector<std::string> messageLines(const std::string& log, Status id) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  std::string tag = "[" + [&] {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", id);
    return std::string(text);
  }() + "]";
  for (std::string line; std::getline(in, line);)
    if (line.find(tag) != std::string::npos) lines.push_back(line);
  return lines;
}

std::string hex(Status status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", status);
  return text;
}

class GridLaunchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without the cluster these tests have nothing to show: they fail, they are not skipped.
    for (const char* name : {"SLURM_CONF", "HQ_GRID_SETTINGS", "HQ_TEST_SLURM_NODE"})
      ASSERT_FALSE(environmentValue(name).empty())
          << name << " is not set: run under python3 tests/e2e/slurm.py run -- PROGRAM";
  }

  // Four grid servers, each with a port of its own; most tests launch the first.
  void SetUp() override {
    node_ = slurmNode();
    std::vector<GridServer> servers;
    for (int i = 0; i < kServers; ++i)
      servers.push_back({"gridserver" + std::to_string(i),
                         std::string(HQSERVER_PATH) + " --kind grid", hq::testing::claimedPort(),
                         hq::testing::claimedPort(), kAppServer, node_, kLaunchTimeoutMs});
    std::string error;
    ASSERT_TRUE(grid_.start(servers, LOG_DEBUG, &error)) << error;
    for (int i = 0; i < kServers; ++i) {
      defs_[i] = grid_.server("gridserver" + std::to_string(i));
      ASSERT_NE(defs_[i], nullptr);
    }
    def_ = defs_[0];
    slotPort_ = def_->portSlots[0].port;
  }

  void TearDown() override {
    if (drained_) resumeNode(node_);
    grid_.stop();
  }

  void drain() {
    ASSERT_TRUE(drainNode(node_));
    drained_ = true;
  }

  // Launches and checks that the server runs as a job: its id, node and Connect Back.
  GridHatcher::ChildView launchRunning(uint8_t key[16]) {
    Status status = grid_.launchOnPort(def_, key);
    EXPECT_EQ(status, HQ_OK) << hex(status) << "\n" << grid_.hatcher().log();
    return grid_.child(key);
  }

  // The first job squeue lists, once it lists one.
  std::string awaitQueuedJob() {
    std::string job;
    within(kPatience, [&] {
      std::vector<std::string> jobs = queuedJobs();
      if (!jobs.empty()) job = jobs.front();
      return !job.empty();
    });
    return job;
  }

  // The pid in the greeting of the server on the slot port: "hqserver grid PID".
  std::string serverPid() {
    const std::string prefix = "hqserver grid ";
    std::string line = serverGreeting(slotPort_, kPatience);
    return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : "";
  }

  static constexpr int kServers = 4;
  GridHatcher grid_;
  ServerDef* defs_[kServers] = {};
  ServerDef* def_ = nullptr;
  std::string node_;
  uint16_t slotPort_ = 0;
  bool drained_ = false;
};

TEST_F(GridLaunchTest, TheServerRunsAsAJobConnectsBackAndItsNodeIsPublished) {
  uint8_t key[16];
  GridHatcher::ChildView child = launchRunning(key);
  ASSERT_TRUE(child.found);
  // The job's id is the server's process id text, and Slurm runs that job on the node.
  ASSERT_FALSE(child.processIdText.empty());
  std::map<std::string, std::string> job = jobFields(child.processIdText);
  EXPECT_EQ(job["JobState"], "RUNNING");
  EXPECT_EQ(job["BatchHost"], node_);
  EXPECT_EQ(job["JobName"], "gridserver0_" + narrow(keyText(key)));
  EXPECT_EQ(child.executionHost, node_);
  EXPECT_TRUE(child.connectedBack) << grid_.hatcher().log();
  // The balancer found the node under the server's UUID text.
  std::vector<RecordingLbServer::Added> added = grid_.lb().added();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].uuidText, keyText(key));
  EXPECT_EQ(narrow(added[0].host), node_);
  // The server serving the port is that job's process.
  std::string pid = serverPid();
  ASSERT_FALSE(pid.empty());
  EXPECT_EQ(procEnvironment(pid)["SLURM_JOB_ID"], child.processIdText);
  std::vector<std::string> submitted = messageLines(grid_.hatcher().log(), SHTC_MSG_GRID_345);
  ASSERT_EQ(submitted.size(), 1u);
  EXPECT_NE(submitted[0].find("Grid job " + child.processIdText + " was submitted"),
            std::string::npos) << submitted[0];
}

TEST_F(GridLaunchTest, TheStopPathCancelsTheJob) {
  uint8_t key[16];
  GridHatcher::ChildView child = launchRunning(key);
  ASSERT_TRUE(jobQueued(child.processIdText));
  EXPECT_EQ(grid_.stopServer(key), HQ_OK);
  EXPECT_TRUE(within(kPatience, [&] { return !jobQueued(child.processIdText); }))
      << "squeue still lists job " << child.processIdText;
  EXPECT_EQ(jobFields(child.processIdText)["JobState"], "CANCELLED");
  EXPECT_TRUE(within(kPatience, [&] { return !grid_.child(key).found; }));
}

TEST_F(GridLaunchTest, AJobHeldPendingIsGivenUpAfterTheLaunchTimeOutAndCancelled) {
  drain();
  grid_.setLaunchTimeout(def_, 3000);
  uint8_t key[16];
  auto launch = std::async(std::launch::async, [&] { return grid_.launchOnPort(def_, key); });
  std::string job = awaitQueuedJob();
  ASSERT_FALSE(job.empty());
  EXPECT_EQ(jobFields(job)["JobState"], "PENDING");
  Status status = launch.get();
  EXPECT_EQ(status, LB_E_NO_HOST_FOR_REQUEST) << hex(status);
  EXPECT_TRUE(within(kPatience, [&] { return !jobQueued(job); }))
      << "the job that never ran is still queued";
  EXPECT_EQ(jobFields(job)["JobState"], "CANCELLED");
  EXPECT_FALSE(grid_.child(key).found);
  EXPECT_TRUE(grid_.lb().added().empty());
  std::vector<Status> ended = grid_.lb().ended();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0], LB_E_SERVER_UNAVAILABLE);
  EXPECT_EQ(messageLines(grid_.hatcher().log(), SHTC_E_GRID_34A).size(), 2u);
}

TEST_F(GridLaunchTest, AJobCancelledBeforeItRanEndsItsLaunchWithItsStatus) {
  drain();
  uint8_t key[16];
  auto launch = std::async(std::launch::async, [&] { return grid_.launchOnPort(def_, key); });
  std::string job = awaitQueuedJob();
  ASSERT_FALSE(job.empty());
  ASSERT_TRUE(cancelJob(job));
  ASSERT_EQ(launch.wait_for(kPatience), std::future_status::ready);
  Status status = launch.get();
  EXPECT_EQ(status, HQ_E_SERVER_ENDED) << hex(status);
  EXPECT_TRUE(grid_.lb().added().empty()) << "a job that never ran was published";
  // The end of the job is logged once the launch is answered, on the thread that saw it end.
  EXPECT_TRUE(within(kPatience, [&] {
    return !messageLines(grid_.hatcher().log(), SHTC_MSG_GRID_347).empty();
  }));
  EXPECT_TRUE(within(kPatience, [&] { return !grid_.child(key).found; }));
  std::string log = grid_.hatcher().log();
  EXPECT_EQ(messageLines(log, SHTC_MSG_LAUNCH_FAILED).size(), 1u) << log;  // once per refused launch
  std::vector<std::string> endedLines = messageLines(log, SHTC_MSG_GRID_347);
  ASSERT_EQ(endedLines.size(), 1u) << log;
  EXPECT_NE(endedLines[0].find("Grid job " + job + " "), std::string::npos) << endedLines[0];
}

// Twenty real launches, four at a time (one per server and port), each run, published, stopped
// and gone before its server is launched again.
TEST_F(GridLaunchTest, TwentyLaunchesFourAtATime) {
  constexpr int kRounds = 5;
  std::mutex lock;
  std::set<std::string> jobs;
  auto rounds = [&](ServerDef* def) {
    for (int i = 0; i < kRounds; ++i) {
      uint8_t key[16];
      Status status = grid_.launchOnPort(def, key);
      EXPECT_EQ(status, HQ_OK) << hex(status) << "\n" << grid_.hatcher().log();
      GridHatcher::ChildView child = grid_.child(key);
      EXPECT_TRUE(child.found);
      if (status != HQ_OK || !child.found) return;
      EXPECT_EQ(child.executionHost, node_);
      {
        std::lock_guard hold(lock);
        jobs.insert(child.processIdText);
      }
      EXPECT_EQ(grid_.stopServer(key), HQ_OK);
      EXPECT_TRUE(within(kPatience, [&] { return !jobQueued(child.processIdText); }));
      EXPECT_TRUE(within(kPatience, [&] { return !grid_.child(key).found; }));
      // A stopped job's process may linger after Slurm dropped the job, and the next server of
      // the port could not listen until it is gone.
      EXPECT_TRUE(within(kPatience, [&] {
        return !hq::testing::acceptingOnLoopback(def->portSlots[0].port);
      }));
    }
  };
  std::vector<std::thread> threads;
  for (ServerDef* def : defs_) threads.emplace_back(rounds, def);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(jobs.size(), size_t(kServers * kRounds)) << "each launch is a job of its own";
  std::vector<RecordingLbServer::Added> added = grid_.lb().added();
  ASSERT_EQ(added.size(), size_t(kServers * kRounds));
  for (const RecordingLbServer::Added& server : added) EXPECT_EQ(narrow(server.host), node_);
}

TEST_F(GridLaunchTest, NoSecretReachesTheJobsRecordOrACommandLine) {
  uint8_t key[16];
  GridHatcher::ChildView child = launchRunning(key);
  ASSERT_TRUE(child.found);
  std::string pid = serverPid();
  ASSERT_FALSE(pid.empty());
  // The server proves its launch with a secret that reached it in its environment alone.
  std::string proof = procEnvironment(pid)["ZEL_CBPROOF"];
  ASSERT_EQ(proof.size(), 32u);
  std::string record;
  jobFields(child.processIdText, &record);
  ASSERT_FALSE(record.empty());
  std::string listing = processListing();
  for (const std::string& secret : {proof, std::string("ZEL_CBPROOF"), std::string("METAPASS"),
                                    std::string("ZEL_SOCKET")}) {
    EXPECT_EQ(record.find(secret), std::string::npos) << secret << " in: " << record;
    EXPECT_EQ(listing.find(secret), std::string::npos) << secret << " in a command line";
  }
  // What the job does carry on its command line: the server's options.
  EXPECT_NE(listing.find("/objectserverparms"), std::string::npos);
}

}  // namespace
}  // namespace hq::gridtest
