// Reports of many processes of one server at once, from the core's threads: launched processes
// join and their failed launches drop them again, under the instance locks only, so that the
// counts come out as if the reports had come one by one.
#include <thread>

#include "balancer/model/reports/tests/process_fixture.h"

namespace hq::testing {
namespace {

using ProcessConcurrencyTest = ProcessReportTest;

TEST_F(ProcessConcurrencyTest, ProcessesThatJoinAndFailAtOnceLeaveNoCountsBehind) {
  build();
  constexpr int kThreads = 4;
  constexpr int kProcesses = 25;
  std::vector<std::thread> threads;
  std::atomic<int> refused{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kProcesses; ++i) {
        uint8_t uuid[16] = {uint8_t(t + 1), uint8_t(i + 1), 0x42};
        if (server->lbServerAddProcess(&sink, uuid) != HQ_OK) ++refused;
        if (server->lbServerEndPendingLaunch(&sink, uuid, HQ_E_TIMEOUT) != HQ_OK) ++refused;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(refused.load(), 0);
  EXPECT_TRUE(processes(bridge).empty());
  EXPECT_EQ(bridge->processCount.get(), 0);
  EXPECT_EQ(bridge->state, LB_INST_IDLE);
  EXPECT_EQ(cluster->runningServers.get(), 0);
  EXPECT_EQ(cluster->runningServersLocal.get(), 0);
  EXPECT_EQ(cluster->pendingClients.get(), 0);
  EXPECT_EQ(machine->pendingClients, 0);
}

}  // namespace
}  // namespace hq::testing
