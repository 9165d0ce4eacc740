// The process's bound of the calls' memory comes from srvhatch as a named value; a connection's
// share follows from it.
#include <gtest/gtest.h>

#include <string>

#include "platform/rux/serving/call_memory_limit.h"
#include "platform/rux/tests/runtime_fixture.h"

namespace hq {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

class CallMemoryLimit : public testing::RuntimeFixture {
 protected:
  KernelConfig kernelConfig() override {
    KernelConfig config;
    if (!setting.empty()) config.options.push_back("RUX.CALLMEMORYLIMIT=" + setting);
    return config;
  }
  std::string setting;
};

TEST_F(CallMemoryLimit, TheProcessBoundIsTheSettingAndAConnectionTakesAQuarterAtMost64MiB) {
  const struct {
    std::string setting;
    size_t process;
    size_t connection;
  } cases[] = {
      {"", 256 * kMiB, 64 * kMiB},  // the defaults
      {"256", 256 * kMiB, 64 * kMiB},
      {"64", 64 * kMiB, 16 * kMiB},
      {"1024", 1024 * kMiB, 64 * kMiB},
      {"1", kMiB, kMiB / 4},
      {"0", 256 * kMiB, 64 * kMiB},  // not a bound: the defaults stay
      {"many", 256 * kMiB, 64 * kMiB},
      {"99999999999", 256 * kMiB, 64 * kMiB},
  };
  for (const auto& each : cases) {
    TearDown();
    setting = each.setting;
    SetUp();
    transport::ConnectionOptions options = rux::withCallMemoryLimit(kernel.get(), {});
    EXPECT_EQ(options.callBytesPerProcess, each.process) << each.setting;
    EXPECT_EQ(options.callBytesPerConnection, each.connection) << each.setting;
  }
}

}  // namespace
}  // namespace hq
