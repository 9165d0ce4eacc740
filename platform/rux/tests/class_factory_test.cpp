// A class's factory id: a hello naming it reaches the component served for the class, as a
// peer's URI ("classfactory=") names the ServerHatcher.
#include <gtest/gtest.h>

#include "hq/rux_class_desc.h"
#include "platform/rux/component_registry.h"

namespace hq::testing {
namespace {

constexpr RuxUuid kClass = ruxUuidFromText("6F1C2A10-0000-4000-8000-000000000C01");
constexpr RuxUuid kFactory = ruxUuidFromText("6F1C2A10-0000-4000-8000-000000000C02");
constexpr RuxUuid kOtherClass = ruxUuidFromText("6F1C2A10-0000-4000-8000-000000000C03");

TEST(ClassFactory, NamesTheServedComponentOfItsClassOnly) {
  rux::ComponentRegistry registry;
  CompRef ref;
  ASSERT_EQ(registry.add(kClass, &ref), HQ_OK);
  EXPECT_EQ(registry.take(kFactory), nullptr);  // not a name of anything yet
  ASSERT_EQ(registry.nameFactory(kFactory, kClass), HQ_OK);
  EXPECT_EQ(registry.nameFactory(kFactory, kClass), HQ_OK);  // naming it again changes nothing
  EXPECT_EQ(registry.nameFactory(kFactory, kOtherClass), HQ_E_RUX_CLASS_REGISTERED);
  EXPECT_EQ(registry.take(kFactory), &ref);
  EXPECT_EQ(registry.take(kClass), &ref);
  EXPECT_EQ(ref.useCount.load(), 4u);  // the creator's, the registry's and the two taken
  ref.useCount = 2;
  CallCtx ctx;
  ASSERT_EQ(registry.remove(&ctx, kClass, &ref), HQ_OK);
  EXPECT_EQ(registry.take(kFactory), nullptr);  // the class serves nothing now
  EXPECT_EQ(ref.useCount.load(), 1u);
}

}  // namespace
}  // namespace hq::testing
