/*
 * Checks how the repair timeout is read from the environment: unset gives the default, and a set
 * value is clamped.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "balancer/processor/lb_processor_impl.h"
#include "platform/kernel/kernel_factory.h"

namespace hq::testing {
namespace {

TEST(RepairTimeoutTest, TheEnvironmentValueIsKeptWithinFiveSecondsAndFourHours) {
  KernelConfig config;
  config.rootLevel = LOG_OFF;
  KernelHandle kernel = createHostKernel(config);
  ASSERT_TRUE(kernel);
  struct Case {
    // nullopt leaves the variable unset and expects 30; "abc" ends at the lower bound, not at that
    // default, and "-1" at the upper.
    std::optional<std::string> value;
    uint32_t seconds;
  } cases[] = {{std::nullopt, 30}, {"4", 5},       {"5", 5},         {"14400", 14400},
               {"14401", 14400},   {"123456", 14400}, {"-1", 14400}, {"abc", 5}};
  for (const Case& c : cases) {
    if (c.value)
      setenv("RUXLB_REPAIR_TIMEOUT", c.value->c_str(), 1);
    else
      unsetenv("RUXLB_REPAIR_TIMEOUT");
    EXPECT_EQ(lbProcessorReadRepairTimeout(kernel.get(), nullptr), c.seconds)
        << c.value.value_or("unset");
  }
  // The environment outlives this test within the process.
  unsetenv("RUXLB_REPAIR_TIMEOUT");
}

}  // namespace
}  // namespace hq::testing
