#include <gtest/gtest.h>

#include "hq/rux_statistics.h"
#include "hq/text.h"
#include "platform/rux/process_identity.h"
#include "platform/rux/tests/runtime_fixture.h"
#include "platform/rux/text_utf8.h"

namespace hq {
namespace {

using ExtensionTest = testing::RuntimeFixture;

// The factory and the statistics service belong to the library, not to the extension object: they
// stay usable after the object's release, as the binder and srvhatch rely on.
TEST_F(ExtensionTest, FactoryAndStatisticsOutliveTheExtensionObject) {
  ExtModuleHeader* ext = kernel->hqExtLoad(u"hqruxen", 7, kernel->statusSink());
  ASSERT_NE(ext, nullptr);
  uint64_t version = 0, release = 0, modification = 0;
  EXPECT_EQ(ext->getVersion(&version, &release, &modification), HQ_OK);
  EXPECT_EQ(version, 7u);
  RuxSessionFactory* factory = static_cast<RuxExtension*>(ext)->sessionFactory(0, 0, nullptr);
  ASSERT_NE(factory, nullptr);
  RuxStatistics* statistics = static_cast<RuxExtension*>(ext)->statistics();
  ASSERT_NE(statistics, nullptr);
  ext->release();

  CallCtx ctx;
  EXPECT_EQ(factory->bind(&ctx, sizeof ctx - 1, nullptr), HQ_E_INVALID_ARG);
  ASSERT_EQ(factory->bind(&ctx, HQ_CALL_CTX_SIZE, nullptr), HQ_OK);
  std::u16string user;
  ASSERT_TRUE(rux::utf8ToUtf16(rux::effectiveUserName(), &user));
  EXPECT_EQ(std::u16string(ctx.userName, ctx.userNameLength), user);

  // The statistics service is the library's too.
  CompRef component;
  int32_t count = 3;
  StatisticsItem item{};
  item.name = const_cast<char16_t*>(u"Count");
  item.nameLength = 5;
  item.kind = HQ_ITEM_COUNT;
  item.value = &count;
  ASSERT_EQ(statistics->addItem(&component, &ctx, u"Counters", 8, &item), HQ_OK);
  struct Reader final : StatisticsReader {
    void item(const StatisticsReading& reading) override { value = reading.count; }
    int64_t value = 0;
  } reader;
  EXPECT_EQ(statistics->readItem(&component, &ctx, u"Counters", 8, u"Count", 5, &reader), HQ_OK);
  EXPECT_EQ(reader.value, 3);
  EXPECT_EQ(statistics->removeItem(&component, &ctx, u"Counters", 8, u"Count", 5), HQ_OK);
  hqRuxCtxEnd(&ctx);
}

}  // namespace
}  // namespace hq
