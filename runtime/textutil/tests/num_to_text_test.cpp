/*
 * Checks the number-to-text calls with no kernel bound and then with a host kernel, whose
 * converter writes into a five-unit field. Each test calls bind before it converts anything.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/textutil/text_number.h"

namespace hq {
namespace {

// This module's frame bound to a real kernel, or to none.
class FrameKernel : public ::testing::Test {
 protected:
  void bind(bool withKernel) {
    if (withKernel) kernel_ = createHostKernel(KernelConfig{});
    hqKernel = kernel_.get();
  }
  // hqKernel outlives the fixture but kernel_ does not; clearing the pointer before the members
  // are destroyed keeps it from dangling in a later test.
  void TearDown() override { hqKernel = nullptr; }
  KernelHandle kernel_;
};

TEST_F(FrameKernel, WithoutServiceNothingIsTouched) {
  bind(false);
  char16_t buf[5] = {u'#', u'#', u'#', u'#', u'#'};
  uint64_t length = 77;
  EXPECT_EQ(hqNumToText16(80, buf, 5, &length), HQ_E_NO_NLS);
  EXPECT_EQ(hqNumToText16Ex(80, buf, 5, &length), HQ_E_NO_NLS);
  EXPECT_EQ(std::u16string(buf, 5), u"#####");
  EXPECT_EQ(length, 77u);
}

TEST_F(FrameKernel, PortsFitTheirFiveUnitField) {
  bind(true);
  char16_t buf[6] = {u'#', u'#', u'#', u'#', u'#', u'#'};
  uint64_t length = 0;
  EXPECT_EQ(hqNumToText16Ex(65535, buf, 5, &length), 0u);
  EXPECT_EQ(std::u16string(buf, 6), u"65535#");
  EXPECT_EQ(length, 5u);
  // Ten digits do not fit five units; the length still reports the room needed.
  EXPECT_EQ(hqNumToText16(4000000000u, buf, 5, &length), HQ_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(hqNumToText16(7, buf, 5, nullptr), 0u);
  EXPECT_EQ(buf[0], u'7');
}

}  // namespace
}  // namespace hq
