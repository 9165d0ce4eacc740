#include <gtest/gtest.h>

#include "hq/text.h"
#include "platform/rux/process_identity.h"
#include "platform/rux/tests/runtime_fixture.h"
#include "platform/rux/text_utf8.h"

namespace hq {
namespace {

using ExtensionTest = testing::RuntimeFixture;

// The factory belongs to the library, not to the extension object: it stays usable after the
// object's release, as the binder relies on.
TEST_F(ExtensionTest, FactoryOutlivesTheExtensionObjectAndBindsTheProcessUser) {
  ExtModuleHeader* ext = kernel->hqExtLoad(u"hqruxen", 7, kernel->statusSink());
  ASSERT_NE(ext, nullptr);
  uint64_t version = 0, release = 0, modification = 0;
  EXPECT_EQ(ext->getVersion(&version, &release, &modification), HQ_OK);
  EXPECT_EQ(version, 7u);
  RuxSessionFactory* factory = static_cast<RuxExtension*>(ext)->sessionFactory(0, 0, nullptr);
  ASSERT_NE(factory, nullptr);
  ext->release();

  CallCtx ctx;
  EXPECT_EQ(factory->bind(&ctx, sizeof ctx - 1, nullptr), HQ_E_INVALID_ARG);
  ASSERT_EQ(factory->bind(&ctx, HQ_CALL_CTX_SIZE, nullptr), HQ_OK);
  std::u16string user;
  ASSERT_TRUE(rux::utf8ToUtf16(rux::effectiveUserName(), &user));
  EXPECT_EQ(std::u16string(ctx.userName, ctx.userNameLength), user);
  hqRuxCtxEnd(&ctx);
}

}  // namespace
}  // namespace hq
