// The server runtime's class catalogue: what the runtime's type libraries hold, asked in a context
// the server runtime binds for the question and ends after it.
#include <gtest/gtest.h>

#include "hq/rux.h"
#include "platform/extensions/hqruxpeb/server_runtime.h"
#include "runtime/frame/module_frame.h"
#include "runtime/rux/session_bind.h"
#include "runtime/testsupport/com_test_host.h"

namespace hq {
namespace {

constexpr RuxClassDesc kCatalogued = {
    .name = "Catalogued", .clsid = ruxUuidFromText("0C4A2F67-5B1D-4E8A-9C3F-7D6E5A4B3C21"), .multiUser = true};
constexpr RuxUuid kUnknown = ruxUuidFromText("0C4A2F67-5B1D-4E8A-9C3F-7D6E5A4B3C22");

class OneClassLibrary final : public RuxTypeLib {
 public:
  const RuxUuid& libraryId() const override { return kUnknown; }
  const RuxClassDesc* findClass(const RuxUuid& clsid) const override {
    return clsid == kCatalogued.clsid ? &kCatalogued : nullptr;
  }
};

TEST(ClassCatalogue, AsksTheRuntimeInAContextOfItsOwn) {
  testing::ComTestKernel kernel;
  hqKernel = &kernel;
  OneClassLibrary library;
  kernel.contexts.typeLib = &library;
  ServerRuntimeImpl runtime;
  EXPECT_EQ(runtime.catalogueClass(kCatalogued.clsid), &kCatalogued);
  EXPECT_EQ(runtime.catalogueClass(kUnknown), nullptr);
  EXPECT_EQ(kernel.contexts.binds.load(), 2);
  EXPECT_EQ(kernel.contexts.closes.load(), 2);
  EXPECT_EQ(kernel.contexts.session.uses.load(), 0);
  hqRuxSessionFactoryForget();
  hqKernel = nullptr;
}

TEST(ClassCatalogue, WithoutARuntimeItKnowsNoClass) {
  ServerRuntimeImpl runtime;
  EXPECT_EQ(runtime.catalogueClass(kCatalogued.clsid), nullptr);
}

}  // namespace
}  // namespace hq
