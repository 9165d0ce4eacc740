// The proxy list of a host: the further names recorded for it, in order, never the host itself.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/extensions/hqruxpeb/server_runtime.h"

namespace hq {
namespace {

// ASSERT_EQ needs a function returning void, and its failure leaves only this helper, not the test
// that called it.
void alias(ServerRuntimeImpl& runtime, std::u16string_view primary, std::u16string_view name) {
  ASSERT_EQ(runtime.addHostAlias(primary.data(), uint32_t(primary.size()), name.data(),
                                 uint32_t(name.size())),
            HQ_OK);
}

TEST(ProxyList, ListsTheHostsFurtherNamesInTheOrderTheyCame) {
  ServerRuntimeImpl runtime;
  EXPECT_EQ(runtime.proxyText(u"alpha", HQ_HOST_CASELESS), u"");  // nothing recorded: no list
  alias(runtime, u"alpha", u"alpha.example.org");
  alias(runtime, u"beta", u"beta.example.org");
  // Stored all the same, because adding compares exactly; it is the query that leaves it out, and
  // only when caseless.
  alias(runtime, u"alpha", u"ALPHA");  // the host's own name is no further name
  alias(runtime, u"alpha", u"10.0.0.7");
  alias(runtime, u"alpha", u"alpha.example.org");  // kept once
  struct Case {
    std::u16string host;
    uint32_t flags;
    std::u16string list;
  } cases[] = {
      {u"alpha", HQ_HOST_CASELESS, u"alpha.example.org;10.0.0.7"},
      {u"ALPHA", HQ_HOST_CASELESS, u"alpha.example.org;10.0.0.7"},
      {u"alpha", 0, u"alpha.example.org;ALPHA;10.0.0.7"},
      {u"ALPHA", 0, u""},
      {u"beta", HQ_HOST_CASELESS, u"beta.example.org"},
      {u"gamma", HQ_HOST_CASELESS, u""},
  };
  // The rows with flags 0 compare exactly: alpha then lists ALPHA as a different name, and ALPHA
  // finds nothing, since no pair has it as primary. The host is narrowed to char only for the
  // failure message.
  for (const Case& c : cases)
    EXPECT_EQ(runtime.proxyText(c.host, c.flags), c.list) << std::string(c.host.begin(), c.host.end());
}

TEST(ProxyList, ARenamedHostsNewNameIsOfferedForTheOldOneByEveryObjectSharingTheList) {
  auto shared = std::make_shared<HostAliases>();
  ServerRuntimeImpl renamer(shared);
  ServerRuntimeImpl host(shared);
  // Built without a list, so it gets one of its own and must not see the rename.
  ServerRuntimeImpl apart;
  // The lengths count UTF-16 units without the terminator: 16 for the new name, 5 for the old.
  EXPECT_EQ(renamer.renameHost(u"beta.example.org", 16, u"alpha", 5), HQ_OK);
  EXPECT_EQ(renamer.renameHost(u"beta.example.org", 16, u"alpha", 5), HQ_OK);  // kept once
  EXPECT_EQ(renamer.renameHost(nullptr, 0, u"alpha", 5), HQ_E_INVALID_ARG);
  EXPECT_EQ(host.proxyText(u"alpha", HQ_HOST_CASELESS), u"beta.example.org");
  // The link runs one way: the old name offers the new one, but not the reverse.
  EXPECT_EQ(host.proxyText(u"beta.example.org", HQ_HOST_CASELESS), u"");
  EXPECT_EQ(apart.proxyText(u"alpha", HQ_HOST_CASELESS), u"");
}

}  // namespace
}  // namespace hq
