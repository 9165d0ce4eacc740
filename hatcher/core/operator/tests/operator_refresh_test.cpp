#include <gtest/gtest.h>

#include "hatcher/class/component.h"
#include "hatcher/core/operator/operator_admin.h"
#include "hatcher/core/tests/operator_uuid_fakes.h"

namespace hq::testing {
namespace {

class OperatorRefreshTest : public ConversationFixture {
 protected:
  void SetUp() override {
    ConversationFixture::SetUp();
    gate_ = kernel_->hqLockCreate(nullptr, nullptr, "test refresh gate");
    state.refreshGate = gate_;
    component.state = &state;
  }
  void TearDown() override {
    gate_->release();
    ConversationFixture::TearDown();
  }

  HostLock* gate_ = nullptr;
  Component component;
  CallCtx context;
};

// A refresh that meets another one does nothing: the configuration stays, the call succeeds and
// the state's sink hears why.
TEST_F(OperatorRefreshTest, SecondRefreshWhileOneRunsDoesNothing) {
  ASSERT_EQ(gate_->hqLockAcquire(1, 1), HQ_OK);
  EXPECT_EQ(shtcRefresh(&component, &context), HQ_OK);
  gate_->hqLockRelease();
  EXPECT_EQ(state.config, &config);
  EXPECT_EQ(component.refresh.load(), 0u);
  ASSERT_EQ(sink.posts.size(), 1u);
  EXPECT_EQ(sink.posts[0].msgId, SHTC_E_REFRESH_508);
  EXPECT_EQ(sink.posts[0].severity, HQ_SEV_INFO);

  // Below INFO nobody is told.
  sink.posts.clear();
  logger.ownLevel = LOG_WARN;
  ASSERT_EQ(gate_->hqLockAcquire(1, 1), HQ_OK);
  EXPECT_EQ(shtcRefresh(&component, &context), HQ_OK);
  gate_->hqLockRelease();
  EXPECT_TRUE(sink.posts.empty());
}

}  // namespace
}  // namespace hq::testing
