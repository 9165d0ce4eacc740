// The server runtime's class catalogue: the classes the runtime's type libraries hold, asked in a
// context the server runtime binds itself.
#include <gtest/gtest.h>

#include "hq/rux.h"
#include "platform/extensions/hqruxpeb/server_runtime.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

constexpr RuxClassDesc kCatalogued = {
    .name = "Catalogued",
    .clsid = ruxUuidFromText("0C4A2F67-5B1D-4E8A-9C3F-7D6E5A4B3C21"),
    .typeLibrary = ruxUuidFromText("0C4A2F67-5B1D-4E8A-9C3F-7D6E5A4B3C22"),
    .multiUser = true};

TEST(ClassCatalogue, FindsWhatTheRuntimesTypeLibrariesHold) {
  KernelHandle kernel = createHostKernel(KernelConfig{});
  ASSERT_TRUE(kernel);
  hqKernel = kernel.get();
  {
    BoundCallCtx ctx;
    ASSERT_EQ(ctx.status(), HQ_OK);
    ASSERT_EQ(ctx.get()->objOps->addTypeLibClass(ctx.get(), &kCatalogued), HQ_OK);
  }
  ServerRuntimeImpl runtime;
  EXPECT_EQ(runtime.catalogueClass(kCatalogued.clsid), &kCatalogued);
  EXPECT_EQ(runtime.catalogueClass(kCatalogued.typeLibrary), nullptr);
  hqRuxSessionFactoryForget();
  hqKernel = nullptr;
}

TEST(ClassCatalogue, WithoutARuntimeItKnowsNoClass) {
  ServerRuntimeImpl runtime;
  EXPECT_EQ(runtime.catalogueClass(kCatalogued.clsid), nullptr);
}

}  // namespace
}  // namespace hq
