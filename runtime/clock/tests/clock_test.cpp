/*
 * Runs both clock readings against a kernel with two fixed values and checks the results and the
 * query it received.
 */
#include "runtime/clock/clock.h"

#include <gtest/gtest.h>

#include "runtime/clock/tests/taskless_kernel.h"
#include "runtime/frame/module_frame.h"

namespace hq {
namespace {

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both values and their difference, 1699999987.75, are exact in binary, so the tests can
    // compare doubles with EXPECT_EQ.
    kernel.clock = {1700000000.25, 12.5};
    hqKernel = &kernel;
  }
  void TearDown() override { hqKernel = nullptr; }
  testing::TasklessKernel kernel;
};

TEST_F(ClockTest, ReadsTheKernelClockQuery) {
  double negated = 7;
  EXPECT_EQ(hqTimeNow(&negated), 1700000000.25);
  EXPECT_EQ(negated, -12.5);
  EXPECT_EQ(kernel.clockSelector, HQ_SYSQ_CLOCK);
  EXPECT_EQ(kernel.clockFlags, 0x10800000u);
  EXPECT_EQ(hqTimeNowAdj(), 1700000000.25 - 12.5);
}

TEST_F(ClockTest, NullCellGetsTheFirstValueOnly) {
  EXPECT_EQ(hqTimeNow(nullptr), 1700000000.25);
}

}  // namespace
}  // namespace hq
