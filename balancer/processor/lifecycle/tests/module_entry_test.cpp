/*
 * Runs the module entry against different answers of the host's identity service and checks the
 * processor returned, the messages posted and the registered handle.
 */
#include <gtest/gtest.h>

#include "balancer/processor/lifecycle/tests/processor_fixture.h"
#include "hq/status_sink.h"
#include "runtime/testsupport/recording_sink.h"

namespace hq::testing {
namespace {

class ModuleEntryTest : public ProcessorTest {
 protected:
  // Makes the kernel only, so a test can change the identity service before it calls create().
  void SetUp() override { makeKernel(); }

  // The entry's result on a kernel whose status sink records the posts.
  LbProcessorImpl* create() {
    sink = std::make_unique<RecordingSink>();
    context_.sink = sink.get();
    return static_cast<LbProcessorImpl*>(lbProcessorCreate(&context_));
  }

  std::vector<Status> posted() {
    return sink->ids();
  }

  std::unique_ptr<RecordingSink> sink;
};

TEST_F(ModuleEntryTest, PeerCallersAreCheckedUnlessTheHostCannotTellThem) {
  for (uint8_t first : {0x00, 0x02, 0x01, 0x03}) {
    identity.firstByte = first;
    processor = create();
    ASSERT_NE(processor, nullptr);
    // Bit 0 of the first information byte decides: 0x00 and 0x02 turn the check on, 0x01 and 0x03
    // turn it off.
    EXPECT_EQ(processor->checkPeerIdentity, (first & 1) ? 0 : 1) << int(first);
    processor->destroy();
    // Cleared so that TearDown does not destroy it a second time.
    processor = nullptr;
  }
}

TEST_F(ModuleEntryTest, IdentityInformationNotGivenEndsTheEntryQuietly) {
  identity.infoStatus = HQ_E_NOT_SUPPORTED;
  EXPECT_EQ(create(), nullptr);
  EXPECT_TRUE(posted().empty());
  EXPECT_EQ(registered(), nullptr);
}

TEST_F(ModuleEntryTest, NoIdentityServiceIsPosted) {
  kernel()->setIdentityService(nullptr);
  EXPECT_EQ(create(), nullptr);
  EXPECT_EQ(posted(), std::vector<Status>{HQ_E_EXT_NOT_FOUND});
  EXPECT_EQ(registered(), nullptr);
}

}  // namespace
}  // namespace hq::testing
