// The grid extension's host operations on a real Slurm cluster of three nodes (run beside
// tests/e2e/slurm.py with --cpus 2 --features gpu --node hqn1:4:gpu --node hqn2:1): the answer
// follows the idle CPUs Slurm reports as jobs come and go, the resource is a node feature, a full
// node counts only with ignoreFull=1, a drained node not at all, and a controller that accepts
// but never answers gives no session once the bound has passed.
#include <signal.h>
#include <stdlib.h>

#include "platform/extensions/hqegrid/slurm_tests/slurm_shell.h"
#include "platform/extensions/hqegrid/tests/fake_slurm.h"

namespace hq::testing {
namespace {

class SlurmHosts : public GridExtensionTest {
 protected:
  SlurmHosts() : GridExtensionTest({}, Backing::kCluster) {}
  void SetUp() override {
    ASSERT_NE(getenv("SLURM_CONF"), nullptr) << "run beside tests/e2e/slurm.py";
    ASSERT_NE(grid_, nullptr);
    const char* first = getenv("HQ_TEST_SLURM_NODE");
    ASSERT_NE(first, nullptr);
    first_ = first;
    ASSERT_EQ(std::string(getenv("HQ_TEST_SLURM_NODES")), first_ + ",hqn1,hqn2") << "three nodes";
  }
  void TearDown() override {
    commandOutput("scancel --partition=hqtest");
    commandOutput("scontrol update NodeName=" + first_ + " State=RESUME 2>/dev/null");
  }
  // The answer of a new session's first query; "no session" when none was opened.
  std::u16string ask(const std::u16string& candidates, const std::u16string& resource = {},
                     const std::u16string& options = {}, uint32_t milliseconds = 20000) {
    GridSession* session = openHostSession(u"hqtest", options, milliseconds);
    return session ? queryHosts(session, candidates, resource) : u"no session";
  }
  std::string first_;
};

TEST_F(SlurmHosts, AnswerFollowsIdleCpusFeaturesAndStates) {
  const std::u16string first = wide(first_);
  // The candidates spelled in capitals: node names compare without case.
  std::u16string upper;
  for (char c : first_) upper.push_back(char16_t(std::toupper(static_cast<unsigned char>(c))));
  const std::u16string candidates = u"hqn2," + upper + u",hqn1,elsewhere";
  EXPECT_EQ(ask(candidates), u"hqn1," + upper + u",hqn2");  // 4, 2 and 1 idle CPUs
  EXPECT_EQ(ask(candidates, u"GPU"), u"hqn1," + upper);

  occupy("hqn1", 3);
  occupy("hqn2", 1);
  ASSERT_TRUE(idleCpus("hqn1", 1) && idleCpus("hqn2", 0))
      << commandOutput("squeue -o '%i %T %r %N' 2>&1; sinfo -N -o '%N %T %C' 2>&1");
  EXPECT_EQ(ask(candidates), upper + u",hqn1");
  EXPECT_EQ(ask(candidates, {}, u"-x,ignoreFull=1"), upper + u",hqn1,hqn2");

  commandOutput("scontrol update NodeName=" + first_ + " State=DRAIN Reason=hqtest");
  EXPECT_EQ(ask(candidates), u"hqn1");
  EXPECT_EQ(ask(first), u"");
  EXPECT_TRUE(sink_.ids().empty());
}

TEST_F(SlurmHosts, ControllerThatNeverAnswersGivesNoSessionAtTheBound) {
  pid_t controller = pid_t(std::atoi(getenv("HQ_TEST_SLURMCTLD_PID")));
  ASSERT_GT(controller, 0);
  ASSERT_EQ(kill(controller, SIGSTOP), 0);
  std::u16string answer = ask(wide(first_), {}, {}, 1500);
  kill(controller, SIGCONT);
  EXPECT_EQ(answer, u"no session");
  EXPECT_EQ(sink_.ids(), std::vector<uint32_t>{HQ_E_GRID_COMMAND_TIMEOUT});
  // Answering again, it gives sessions again.
  EXPECT_EQ(ask(u"hqn1"), u"hqn1");
}

}  // namespace
}  // namespace hq::testing
