// The choice by resource: the process using the resource (any case), else the available instance
// with the fewest processes; unavailable and busy candidates passed over.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "algorithms/pickaffine/tests/affinity_fixture.h"
#include "hq/host_lock.h"

namespace hq::testing {
namespace {

TEST_F(AffinityTest, ARequestGoesToTheProcessUsingItsResourceWithoutRegardToCase) {
  cluster({u"A", u"B"});
  // The first candidate has a process with another resource, so the search must go on to the
  // second candidate to find the match.
  process(instance(0), u"HR");
  LbConnInst* sales = process(instance(1), u"SALES");
  EXPECT_EQ(choose(u"Sales"), sales);
  EXPECT_EQ(choose(u"sales"), sales);
  const std::vector<std::u16string> debug = logged(LOG_DEBUG);
  ASSERT_FALSE(debug.empty());
  // The first debug line comes from the first choice, hence the spelling Sales and not sales.
  EXPECT_EQ(debug.front(), u"Attempting to find server instance running with resource Sales");
  const std::u16string using_ = u"Instance " + std::u16string(sales->id->text(), sales->id->units()) +
                                u" is using resource SALES";
  // Each process is logged before it is compared, so the matching one appears too, with its
  // resource as reported and not as requested.
  EXPECT_NE(std::find(debug.begin(), debug.end(), using_), debug.end());
}

TEST_F(AffinityTest, WithoutAMatchTheInstanceWithFewestProcessesIsChosenTheEarlierOnATie) {
  struct Case {
    const char* what;
    std::vector<int64_t> processes;
    const char16_t* resource;
    size_t chosen;
  };
  // In the first case A sets the best count to 2, B lowers it to 0, and C's 0 is not below that,
  // so B stays. A null resource drops the request, so nothing can match and the counts alone
  // decide.
  const Case cases[] = {
      {"2, 0, 0", {2, 0, 0}, u"Payroll", 1},
      {"1, 2, 0", {1, 2, 0}, u"Payroll", 2},
      {"1, 1, 1", {1, 1, 1}, u"Payroll", 0},
      {"no resource asked", {2, 1, 3}, nullptr, 1},
  };
  cluster({u"A", u"B", u"C"});
  // Gives the search a process to compare and reject before it falls back to the counts.
  process(instance(0), u"Sales");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t i = 0; i < c.processes.size(); ++i) instance(i)->processCount.value.store(c.processes[i]);
    EXPECT_EQ(choose(c.resource), instance(c.chosen));
  }
}

TEST_F(AffinityTest, AnUnavailableCandidateIsSkippedAndLoggedAndNoneLeftChoosesNothing) {
  cluster({u"A", u"B"});
  process(instance(1), u"Sales");
  process(instance(1), u"HR");
  // A stands first and has no process, so it would win even a tie if its state did not rule it
  // out.
  instance(0)->state = LB_INST_STOPPING;
  EXPECT_EQ(choose(u"Payroll"), instance(1));
  const std::vector<std::u16string> trace = logged(LOG_TRACE);
  ASSERT_EQ(trace.size(), 1u);
  // The number in brackets is LB_INST_STOPPING as logged from the state.
  EXPECT_EQ(trace[0], u"Connection h1:8590 skipped due to current state (5).");

  Status status = HQ_OK;
  // Availability is tested before the resource, so B is skipped although one of its processes uses
  // Sales.
  instance(1)->endpoint->server->definition->valid = 0;
  EXPECT_EQ(choose(u"Sales", &status), nullptr);
  EXPECT_EQ(status, LB_E_NO_HOST_FOR_REQUEST);
  // Starts non-null to show that the output is cleared even when there is no candidate list.
  LbConnInst* chosen = instance(0);
  EXPECT_EQ(algorithm->chooseConnInstByRequest(nullptr, nullptr, nullptr, &chosen), LB_E_NO_HOST_FOR_REQUEST);
  EXPECT_EQ(chosen, nullptr);
}

TEST_F(AffinityTest, ABusyCandidateIsPassedOverNotWaitedFor) {
  cluster({u"A", u"B"});
  LbConnInst* sales = process(instance(0), u"Sales");
  std::atomic<bool> taken{false}, held{true};
  // Another thread holds the lock, and the wait on taken makes sure the choice below meets it
  // already held.
  std::thread holder([&] {
    EXPECT_EQ(instance(0)->lock->hqLockAcquire(0, 1), HQ_OK);
    taken = true;
    while (held) std::this_thread::yield();
    instance(0)->lock->hqLockRelease();
  });
  while (!taken) std::this_thread::yield();
  // The lock on A cannot be had, so its Sales process is never looked at and B is left as the
  // fallback.
  EXPECT_EQ(choose(u"Sales"), instance(1));
  held = false;
  // Joining first guarantees that the lock is released before the next choice.
  holder.join();
  EXPECT_EQ(choose(u"Sales"), sales);
}

// A MultiBridge instance runs its process itself: its own resource is compared, and while it
// runs it counts as one process, so a second resource goes to an instance not yet started.
TEST_F(AffinityTest, AMultiBridgeInstanceIsItsOwnProcess) {
  cluster({u"A", u"B", u"C"}, LB_ENDPOINT_MULTIBRIDGE);
  instance(1)->state = LB_INST_IDLE;
  instance(2)->state = LB_INST_IDLE;
  ASSERT_EQ(report(instance(0), u"<Data><Resource>Sales</Resource></Data>"), HQ_OK);
  EXPECT_EQ(choose(u"SALES"), instance(0));
  // A runs and counts as one process; B and C are idle and count as none, so the earlier of them
  // is taken.
  EXPECT_EQ(choose(u"HR"), instance(1));
  instance(1)->state = LB_INST_RUNNING;
  ASSERT_EQ(report(instance(1), u"<Data><Resource>HR</Resource></Data>"), HQ_OK);
  EXPECT_EQ(choose(u"hr"), instance(1));
  // A and B now count one each, which leaves the idle C with the fewest.
  EXPECT_EQ(choose(u"Payroll"), instance(2));
}

TEST_F(AffinityTest, ARequestedResourcePastTheCapIsRefused) {
  cluster({u"A"});
  const std::u16string longest(LB_RESOURCE_MAX_UNITS, u'r');
  const std::u16string tooLong(LB_RESOURCE_MAX_UNITS + 1, u'r');
  Status status = HQ_OK;
  // A name of exactly the cap passes the check, matches nothing and falls back to the only
  // instance; one unit more is refused before a candidate is looked at.
  EXPECT_EQ(choose(longest.c_str(), &status), instance(0));
  EXPECT_EQ(choose(tooLong.c_str(), &status), nullptr);
  EXPECT_EQ(status, LB_E_RESOURCE_TOO_LONG);
  // The message carries the cap, 256, and not the length asked for.
  EXPECT_EQ(messages(algorithmLogger, LB_E_RESOURCE_TOO_LONG),
            (std::vector<Logged>{{LOG_ERROR, u" " + std::u16string(u"256")}}));
}

}  // namespace
}  // namespace hq::testing
