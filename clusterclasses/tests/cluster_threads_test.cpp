// Calls on one component from several threads while one of them closes it: every call answers
// (0 before the end, 8 after it), the component ends once, and no call meets it half gone.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "clsr_interfaces.h"
#include "clusterclasses/tests/cluster_fixture.h"

namespace hq::testing {
namespace {

using ClusterThreads = ClusterFixture;

TEST_F(ClusterThreads, CallsWhileTheComponentIsClosed) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 200;
  CompRef* ref = make(kClusterServerClass.clsid);
  auto* admin = static_cast<clsr::ServerAdministration_1_0*>(
      handOut(ref, clusteradmin::kServerAdministration));
  RuxInterface* closer = nullptr;
  ASSERT_EQ(serverClass()->queryInterface(ref, &ctx, &clusteradmin::kClusterServer, &closer), HQ_OK);
  std::atomic<int> unexpected{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      RuxSession* bound = nullptr;
      CallCtx mine = contextOf(&bound);
      for (int i = 0; i < kCalls; ++i) {
        if (t == 0 && i == kCalls / 2) static_cast<clsr::ClusterServer_1_0*>(closer)->Close(&mine);
        Status status = admin->PauseServer(&mine);
        if (status == HQ_RC_NO_INSTANCE) ++refused;
        else if (status != HQ_OK) ++unexpected;
      }
      endContext(&mine, bound);
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_GE(refused.load(), kCalls / 2);
  EXPECT_EQ(live(), 0u);
  EXPECT_EQ(entries(CLUSTER_ADMIN_SERVER), 0u);
  closer->release(&ctx, nullptr);
  admin->release(&ctx, nullptr);
}

}  // namespace
}  // namespace hq::testing
