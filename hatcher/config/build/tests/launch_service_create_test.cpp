/*
 * Creates the standard, message queue and grid launch services directly from a server definition
 * and a configuration, without running a build. The tests set only the fields that steer the
 * choice, then look at the launch mode or session identifier of the service. All memory comes from
 * one counting pool, so after each destroy the live count must be back at zero. The kernel must be
 * in place, both as the global and in the hatcher state, before a service is made.
 */
#include <gtest/gtest.h>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/launch/grid/obls_grid.h"
#include "hatcher/launch/services/obls_message_queue.h"
#include "hatcher/launch/services/obls_standard.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/testsupport/counting_pool.h"
#include "runtime/testsupport/grid_double.h"

namespace hq {
namespace {

class LaunchServiceCreate : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel_ = createHostKernel(KernelConfig{});
    // The global points at the kernel this fixture owns. It is cleared in TearDown, before the
    // members are destroyed, so it never outlives the kernel.
    hqKernel = kernel_.get();
    state_.kernel = kernel_.get();
    config_.hatcher = &state_;
    config_.pool = &pool_;
  }
  void TearDown() override { hqKernel = nullptr; }

  KernelHandle kernel_;
  testing::CountingPool pool_;
  HatcherState state_{};
  HatcherConfig config_{};
  ServerDef def_{};
  LogicalServerDef logical_{};
};

// Each row drops the condition that decided the row before it, which fixes the order of the rules:
// port slots come before pooling, pooling before TLS, and a plain launch is what remains.
TEST_F(LaunchServiceCreate, StandardModeIsChosenOnceByTheFirstRuleThatHolds) {
  SslOptions ssl{};
  ServerPortSlot slot{};
  struct {
    int slots;
    bool pooled;
    bool tls;
    LaunchMode mode;
  } const cases[] = {
      {1, true, true, LaunchMode::kMultiUser},
      {0, true, true, LaunchMode::kPooled},
      {0, false, true, LaunchMode::kDelayedConnection},
      {0, false, false, LaunchMode::kPlain},
  };
  for (const auto& c : cases) {
    def_.portSlotCount = c.slots;
    def_.portSlots = c.slots ? &slot : nullptr;
    logical_.pooled = c.pooled;
    def_.logicalServer = &logical_;
    // Only the presence of the options counts here; their content stays blank.
    config_.sslOptions = c.tls ? &ssl : nullptr;
    auto* service = static_cast<StandardLaunchService*>(oblsStandardCreate(&def_, &config_));
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->mode(), c.mode);
    EXPECT_EQ(service->destroy(), 0u);
    // Checking inside the loop ties a leak to the row that caused it.
    EXPECT_EQ(pool_.live(), 0u);
  }
}

// One identifier per configuration: a stop message built from the named value reaches the
// servers of every queue definition, not only those of the last one made.
TEST_F(LaunchServiceCreate, MessageQueueServicesOfAConfigurationShareOneSessionIdentifier) {
  // 17 is the number of characters in the name, while size is in bytes: 40 characters, or 80
  // bytes. The identifier fills 36 characters, so the zeroed buffer keeps room for a terminator.
  auto published = [&] {
    char16_t text[40] = {};
    uint64_t size = sizeof text;
    EXPECT_EQ(kernel_->hqNamedValueGet(u"SRVHATCH.INSTANCE", 17, HQ_NV_TEXT, text, &size), 0u);
    return std::u16string(text, 36);
  };
  auto* first = static_cast<MessageQueueLaunchService*>(oblsMessageQueueCreate(&def_, &config_));
  auto* second = static_cast<MessageQueueLaunchService*>(oblsMessageQueueCreate(&def_, &config_));
  ASSERT_TRUE(first && second);
  const std::u16string id(first->sessionIdText());
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(std::u16string(second->sessionIdText()), id);
  EXPECT_EQ(published(), id);
  // The second configuration shares the state and the pool with the first, so a new identifier can
  // come only from the configuration being another one. The named value then follows the service
  // made last.
  HatcherConfig next{};
  next.hatcher = &state_;
  next.pool = &pool_;
  auto* other = static_cast<MessageQueueLaunchService*>(oblsMessageQueueCreate(&def_, &next));
  ASSERT_NE(other, nullptr);
  EXPECT_NE(std::u16string(other->sessionIdText()), id);
  EXPECT_EQ(published(), std::u16string(other->sessionIdText()));
  for (MessageQueueLaunchService* service : {first, second, other}) service->destroy();
  EXPECT_EQ(pool_.live(), 0u);
}

TEST_F(LaunchServiceCreate, GridServiceHasNoDelayedModeAndFreesItsLock) {
  SslOptions ssl{};
  // With these options and no slots or pooling, a standard service would choose delayed
  // connection. The grid service must stay plain.
  config_.sslOptions = &ssl;
  config_.portBankCount = 1;  // a grid service is made only where servers can be redirected
  testing::GridDouble grid;
  state_.gridExtension = &grid;
  auto* service = static_cast<GridLaunchService*>(oblsGridCreate(&def_, &config_));
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->mode(), LaunchMode::kPlain);
  service->destroy();
  EXPECT_EQ(pool_.live(), 0u);
}

TEST_F(LaunchServiceCreate, NoServiceWithoutMemory) {
  // The first allocation is made to fail, and the creator must answer null, not a half-made
  // service.
  pool_.failAllocation(1);
  EXPECT_EQ(oblsStandardCreate(&def_, &config_), nullptr);
}

}  // namespace
}  // namespace hq
