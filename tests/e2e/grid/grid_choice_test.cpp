// The grid algorithm on a real Slurm cluster of three nodes (run beside tests/e2e/slurm.py with
// --cpus 2 --node hqn1:4 --node hqn2:1): clusters of the algorithm's own tests whose instances
// run on the nodes, their host queries answered by the real hqegrid from what Slurm says. The
// host Slurm ranks first (most idle CPUs) takes the client and the ranking follows the jobs that
// come and go; every node full sets LAUNCH_BLOCKED and freeing them clears it; a user goes back
// to its host while that host takes clients; a controller that accepts and never answers ends
// the query at the cluster's LSFTimeout, and one that is gone gives the random host order. A
// cluster's host session may answer from a listing Slurm gave up to 200 ms before, so what Slurm
// says after a change is waited for, not expected of the very next placement.
// The clusters' grid settings are the test double's (partition hqtest); only the host queries go
// to Slurm.
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>

#include "algorithms/pickgrid/tests/grid_fixture.h"
#include "platform/extensions/hqegrid/slurm_tests/slurm_shell.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/testsupport/eventually.h"

namespace hq::testing {
namespace {

bool blocked(LbCluster* cluster) { return (cluster->algorithm->flags & LBALG_LAUNCH_BLOCKED) != 0; }

bool posted(const RecordingSink& sink, Status id) {
  for (uint32_t seen : sink.ids())
    if (seen == id) return true;
  return false;
}

pid_t controllerPid() {
  const char* pid = getenv("HQ_TEST_SLURMCTLD_PID");
  return pid ? pid_t(std::atoi(pid)) : 0;
}

class GridOnSlurm : public GridTest {
 protected:
  void SetUp() override {
    GridTest::SetUp();
    ASSERT_NE(getenv("SLURM_CONF"), nullptr) << "run beside tests/e2e/slurm.py";
    ASSERT_STREQ(getenv("HQ_TEST_SLURM_NODES"), (std::string(getenv("HQ_TEST_SLURM_NODE")) + ",hqn1,hqn2").c_str());
    first_ = getenv("HQ_TEST_SLURM_NODE");
    slurmKernel_ = createHostKernel(KernelConfig{});
    ASSERT_TRUE(slurmKernel_);
    slurm_ = static_cast<GridExtension*>(slurmKernel_->hqExtLoad(u"hqegrid", 7, nullptr));
    ASSERT_NE(slurm_, nullptr) << "HQ_MODULE_DIR names the folder of libhqegrid.so";
  }
  void TearDown() override {
    // The clusters close their host sessions through the extension that opened them, and let go
    // of their settings through the one that read them.
    for (GridCluster* cluster : onSlurm_) {
      lsfCloseHostSessions(algorithmOf(cluster), cluster);
      algorithmOf(cluster)->gridExtension = &grid;
    }
    commandOutput("timeout 20 scancel --partition=hqtest 2>/dev/null");
    GridTest::TearDown();
    if (slurm_) slurm_->release();
  }
  // A cluster with an instance on each host whose host queries go to Slurm, bound by lsfTimeout.
  // Every host is a node of the Slurm cluster, so a grid launch may go to any of them; a
  // cluster that spreads its users does so over its hatchers' machines instead.
  GridCluster* slurmCluster(const std::vector<std::u16string>& hosts, GridSetup setup, int32_t lsfTimeout) {
    if (!setup.userAffinity) setup.firstGridNode = 0;
    GridCluster* made = cluster(hosts, setup, -1, lsfTimeout);
    algorithmOf(made)->gridExtension = slurm_;
    onSlurm_.push_back(made);
    return made;
  }

  std::string first_;
  KernelHandle slurmKernel_;
  GridExtension* slurm_ = nullptr;
  std::vector<GridCluster*> onSlurm_;
};

TEST_F(GridOnSlurm, HostOrderSlurmGivesDecidesTheHost) {
  const std::u16string first = wide(first_);
  GridCluster* c = slurmCluster({u"hqn2", first, u"hqn1"}, {}, 20000);
  EXPECT_EQ(choose(c), u"hqn1");  // 4 idle CPUs, then 2, then 1
  EXPECT_TRUE(logged(LOG_DEBUG, u"Grid returns host list: hqn1," + first + u",hqn2"));
  occupy("hqn1", 3);
  ASSERT_TRUE(idleCpus("hqn1", 1));
  EXPECT_TRUE(eventually([&] { return choose(c) == first; }));
  EXPECT_TRUE(logged(LOG_DEBUG, u"Grid returns host list: " + first + u",hqn2,hqn1"));
  EXPECT_FALSE(blocked(c));
  EXPECT_TRUE(sink.ids().empty());
}

TEST_F(GridOnSlurm, JobSlotsExhaustedAndFreedSetAndClearLaunchBlocked) {
  const std::u16string first = wide(first_);
  GridCluster* c = slurmCluster({u"hqn2", first, u"hqn1"}, {}, 20000);
  instance(c, u"hqn2")->state = LB_INST_IDLE;  // not running: passed over while launches are blocked
  occupy(first_, 2);
  occupy("hqn1", 4);
  occupy("hqn2", 1);
  ASSERT_TRUE(idleCpus(first_, 0) && idleCpus("hqn1", 0) && idleCpus("hqn2", 0));
  EXPECT_EQ(choose(c), first);
  EXPECT_TRUE(blocked(c));
  EXPECT_TRUE(logged(LOG_DEBUG, u"Grid reports that there are no job slots available"));

  commandOutput("scancel --partition=hqtest");
  ASSERT_TRUE(idleCpus(first_, 2) && idleCpus("hqn1", 4) && idleCpus("hqn2", 1));
  // The cluster's two host sessions (full hosts left out, and kept) refresh apart: one placement
  // may read the full listing from the first and the freed one from the second, which blocks
  // launches once more while it picks hqn1. The next placement after the first session's refresh
  // clears it, so the flag is waited for with the host.
  EXPECT_TRUE(eventually([&] { return choose(c) == u"hqn1" && !blocked(c); }));
}

TEST_F(GridOnSlurm, KnownUserGoesBackToItsHostWhileItIsAvailable) {
  GridCluster* c = slurmCluster({wide(first_), u"hqn1", u"hqn2"}, {.userAffinity = true, .children = true}, 20000);
  const std::u16string host = choose(c, u"alice");
  ASSERT_FALSE(host.empty());
  EXPECT_EQ(choose(c, u"alice"), host);
  EXPECT_NE(choose(c, u"bob"), host);  // the least-used machine
  instance(c, host)->state = LB_INST_STOPPING;
  const std::u16string moved = choose(c, u"alice");
  EXPECT_FALSE(moved.empty());
  EXPECT_NE(moved, host);
}

TEST_F(GridOnSlurm, QueryThatHangsEndsAtTheClustersLsfTimeout) {
  GridCluster* c = slurmCluster({u"hqn1", u"hqn2", wide(first_)}, {}, 1500);
  algorithmOf(c)->randomState = 1;  // the random order's first pick: 397204094 mod 3 = 2
  pid_t controller = controllerPid();
  ASSERT_GT(controller, 0);
  ASSERT_EQ(kill(controller, SIGSTOP), 0);
  const std::u16string host = choose(c);
  kill(controller, SIGCONT);
  EXPECT_EQ(host, wide(first_));
  EXPECT_TRUE(posted(sink, HQ_E_GRID_COMMAND_TIMEOUT));
  // Answering again, Slurm orders the hosts again.
  EXPECT_EQ(choose(c), u"hqn1");
}

// Runs in a cluster of its own (ctest e2e_grid_choice_controller_down): the controller does not
// come back.
using GridControllerDown = GridOnSlurm;

TEST_F(GridControllerDown, StoppedControllerGivesTheRandomOrder) {
  GridCluster* c = slurmCluster({u"hqn1", u"hqn2", wide(first_)}, {}, 3000);
  EXPECT_EQ(choose(c), u"hqn1");
  pid_t controller = controllerPid();
  ASSERT_GT(controller, 0);
  ASSERT_EQ(kill(controller, SIGTERM), 0);
  // Gone once only its exit status is left (the harness reaps it at its end).
  auto gone = [&] {
    std::ifstream stat("/proc/" + std::to_string(controller) + "/stat");
    std::string pid, name, state;
    return !(stat >> pid >> name >> state) || state == "Z";
  };
  ASSERT_TRUE(eventually(gone, std::chrono::seconds(60)));
  // The listing read before it went is answered from until it is 200 ms old (or a read beside the
  // placements failed to replace it); then a placement waits for a read, which fails.
  EXPECT_TRUE(eventually([&] {
    algorithmOf(c)->randomState = 1;
    return choose(c) == wide(first_);
  }));
  EXPECT_TRUE(posted(sink, HQ_E_GRID_COMMAND) || posted(sink, HQ_E_GRID_COMMAND_TIMEOUT));
}

}  // namespace
}  // namespace hq::testing
