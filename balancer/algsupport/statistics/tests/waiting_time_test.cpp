// The cluster's TotalWaitingTime grows under the "Counters" category lock of the processor's
// administration object, and stays as it was when that lock cannot be taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "balancer/algsupport/statistics/lb_waiting_time.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "balancer/algsupport/tests/forwarding_statistics.h"

namespace hq::testing {
namespace {

// The runtime's service, recording the category holds and refusing them when told.
class HoldingService final : public ForwardingStatistics {
 public:
  // The attempt is recorded before it is answered, so a refused lock still appears in `holds`. A
  // refusal does not reach the real service, hence no category stays locked there and no unlock is
  // owed.
  Status lockCategory(CompRef* ref, CallCtx* ctx, const char16_t* category, uint32_t length) override {
    holds.push_back(u"lock " + std::u16string(category, length));
    owner = ref;
    return refuse != HQ_OK ? refuse : real.lockCategory(ref, ctx, category, length);
  }
  void unlockCategory(CompRef* ref, CallCtx* ctx, const char16_t* category, uint32_t length) override {
    holds.push_back(u"unlock " + std::u16string(category, length));
    real.unlockCategory(ref, ctx, category, length);
  }

  Status refuse = HQ_OK;
  std::vector<std::u16string> holds;
  // The component given to the latest lock attempt, refused or not.
  CompRef* owner = nullptr;
};

class WaitingTimeTest : public LbModelTest {
 protected:
  // Counts the records that match in both level and text; the comparison adds 1 or 0 for each
  // record.
  int cantUpdate() const {
    int n = 0;
    for (const LogRecord& record : runtimeLogger.records)
      n += record.level == LOG_DEBUG && record.text == u"Can't update counters";
    return n;
  }
  HoldingService service;
  CompRef component{};
};

TEST_F(WaitingTimeTest, AddsUnderTheCountersLockOrNotAtAll) {
  struct Case {
    const char* what;
    bool withService;
    Status refuse;
    double total;
    std::vector<std::u16string> holds;
    // Each row adds 1.25 to a total of 0. When the lock is held, the lock and unlock appear in
    // that order; when it is refused there is a lock without an unlock, the total stays 0 and one
    // line is logged; without a service the total grows with no lock at all.
    int lines;
  } const cases[] = {
      {"held", true, HQ_OK, 1.25, {u"lock Counters", u"unlock Counters"}, 0},
      {"refused", true, HQ_E_NOMEM, 0.0, {u"lock Counters"}, 1},
      {"no statistics service", false, HQ_OK, 1.25, {}, 0},
  };
  LbCluster* cluster = model().cluster(u"A5LS0001", model().logicalServer(u"A5LS0001", u"Sales"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cluster->totalWaitingTime = 0;
    // The administration object stays set in every row, so the last one shows that a missing
    // service alone is enough to skip the lock.
    processor.statistics = c.withService ? &service : nullptr;
    processor.adminObject = &component;
    service.refuse = c.refuse;
    service.holds.clear();
    runtimeLogger.records.clear();
    lbalgAddWaitingTime(&processor, &runtimeLogger, cluster, 1.25);
    EXPECT_DOUBLE_EQ(cluster->totalWaitingTime, c.total);
    EXPECT_EQ(service.holds, c.holds);
    if (c.withService) EXPECT_EQ(service.owner, &component);
    EXPECT_EQ(cantUpdate(), c.lines);
  }
  // The service and the component are members of the derived fixture and are destroyed before its
  // base, so the processor must not keep pointing at them.
  processor.statistics = nullptr;
  processor.adminObject = nullptr;
}

}  // namespace
}  // namespace hq::testing
