// The provider modules as queue polling loads them by name: their object, versions and routine.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "algorithms/pickqueue/mq_polling.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/testsupport/recording_sink.h"

namespace hq {
namespace {

// Loads each provider module through a host kernel, reads its versions, name and poll routine, and
// releases it before the next one is loaded. The routines are kept past the loop as plain
// addresses, never called, so that a module answering with another's routine is caught.
struct ModuleRow {
  std::u16string module;
  std::string name;
};

TEST(QueueProviderModuleTest, EachModuleMakesItsProviderWithVersionsAndAPollRoutine) {
  KernelHandle kernel = createHostKernel(KernelConfig{});
  ASSERT_TRUE(kernel);
  testing::RecordingSink sink;
  const ModuleRow rows[] = {
      {u"hqqueuelocal", "LB MQ POLLING S"}, {u"hqqueueclient", "LB MQ POLLING C"}, {u"hqqueuejms", "LB JMS POLLING"}};
  MqPollRoutine routines[std::size(rows)] = {};
  for (size_t i = 0; i < std::size(rows); ++i) {
    const ModuleRow& row = rows[i];
    SCOPED_TRACE(row.name);
    auto* provider = static_cast<MqProvider*>(kernel->hqExtLoad(row.module.data(), uint32_t(row.module.size()), &sink));
    ASSERT_NE(provider, nullptr);
    uint64_t a = 0, b = 0, c = 0;
    EXPECT_EQ(provider->getVersion(&a, &b, &c), HQ_OK);
    // The same three variables serve both version calls, so this result is checked before the
    // second call overwrites it; values left at 7, 1, 1 would then fail the check for 1, 0, 1.
    EXPECT_EQ((std::array<uint64_t, 3>{a, b, c}), (std::array<uint64_t, 3>{7, 1, 1}));
    EXPECT_EQ(provider->getApiVersion(&a, &b, &c), HQ_OK);
    EXPECT_EQ((std::array<uint64_t, 3>{a, b, c}), (std::array<uint64_t, 3>{1, 0, 1}));
    EXPECT_EQ(std::string(provider->name), row.name);
    routines[i] = provider->getPollRoutine();
    EXPECT_NE(routines[i], nullptr);
    provider->release();
  }
  EXPECT_NE(routines[0], routines[1]);
  EXPECT_NE(routines[0], routines[2]);
  EXPECT_NE(routines[1], routines[2]);
}

}  // namespace
}  // namespace hq
