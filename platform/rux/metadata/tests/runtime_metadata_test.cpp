// The runtime's contexts and sessions reach the one metadata binding srvhatch set.
#include <gtest/gtest.h>

#include "hq/rux.h"
#include "platform/rux/rux_runtime.h"
#include "platform/rux/session.h"

namespace hq::rux {
namespace {

using namespace std::chrono_literals;

// The first half needs a runtime whose metadata is not yet configured. The binding belongs to the
// process and is not undone here, so a test running later in the same process finds it set.
TEST(RuntimeMetadataTest, ContextsAndSessionsUseTheBindingOnceItIsSet) {
  Session* session = Session::create("hatcher");
  ASSERT_NE(session, nullptr);
  CallCtx ctx;
  bindContext(&ctx, session, true);
  // A start value other than 0 shows that repositoryId writes the length even when it returns
  // null.
  uint32_t length = 9;
  RuxMetadataInterface* itf = nullptr;
  EXPECT_EQ(session->repositoryId(&length), nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(session->metadataObjects(), nullptr);
  EXPECT_EQ(ctx.ctxOps->metadataInterface(&ctx, &kRuxMetadataIid, &itf, 0), HQ_E_NOT_SUPPORTED);

  // The connector only ever fails, so the checks after it pass without a connection to any server.
  runtime().metadata.configure(
      [](std::unique_ptr<ByteStream>*, wire::Hello*, std::string* why) {
        *why = "not in this test";
        return HQ_E_SOCKET;
      },
      u"Sample", 1000ms);
  const char16_t* repository = session->repositoryId(&length);
  EXPECT_EQ(std::u16string(repository, length), u"Sample");
  EXPECT_EQ(session->metadataObjects(), runtime().metadata.objects());
  EXPECT_NE(session->metadataObjects(), nullptr);
  ASSERT_EQ(ctx.ctxOps->metadataInterface(&ctx, &kLbMetadataIid, &itf, 0), HQ_OK);
  itf->release(&ctx, 0);

  ctx.ctxOps->closeCtx(&ctx, ctx.ctxOps);
  session->release();
}

}  // namespace
}  // namespace hq::rux
