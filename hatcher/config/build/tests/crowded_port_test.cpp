// Many servers on one port through the real build: they keep the order of the file, a duplicate
// is caught however deep in the port's list its first holder stands and in whatever case it is
// written, and a server that left the port (as a tossed one does) no longer counts as a duplicate.
#include <string>
#include <vector>

#include "hatcher/config/build/server_admission.h"
#include "hatcher/config/build/tests/build_fixture.h"

namespace hq::testing {
namespace {

constexpr int kServers = 40;

std::string serverRecord(const std::string& dn, const std::string& name) {
  return "dn: " + dn + "\nobjectClass: zelServer\nzelServerCn: " + name +
         "\nzelMachineDNSName: localhost\nzelProtocol: Bridge\nzelPort: 18591\nzelCommand: /bin/true\n\n";
}

std::string dnOf(int n) { return "zelServerCn=s" + std::to_string(n) + ",ou=servers,dc=example,dc=org"; }

class CrowdedPort : public BuildFixture {
 protected:
  void SetUp() override {
    BuildFixture::SetUp();
    std::string text = "dn: h\nobjectClass: zelHatcher\nzelHatcherCn: h\nzelMachineDNSName: localhost\n\n";
    for (int n = 0; n < kServers; ++n) text += serverRecord(dnOf(n), "s" + std::to_string(n));
    // The same group name in capitals, and a server whose name is another's group name.
    text += serverRecord("ZELSERVERCN=S7,OU=SERVERS,DC=EXAMPLE,DC=ORG", "copy-of-s7");
    text += serverRecord("zelServerCn=renamed,ou=servers,dc=example,dc=org", dnOf(31));
    read(text);
  }
  std::vector<std::string> expectedOrder(int skipped = -1) const {
    std::vector<std::string> names;
    for (int n = 0; n < kServers; ++n)
      if (n != skipped) names.push_back("s" + std::to_string(n));
    return names;
  }
  const TypedOptionGroup* group(const std::string& dn) const {
    for (int32_t i = 0; i < defs.count; ++i)
      if (narrow(std::u16string(defs.set[i]->name, defs.set[i]->nameLength)) == dn) return defs.set[i];
    return nullptr;
  }
};

TEST_F(CrowdedPort, DuplicatesAreCaughtAtAnyDepthAndInAnyCase) {
  ASSERT_EQ(shtcConfigBuild(&config, &sink), 0u);
  EXPECT_EQ(loggedCount(SHTC_MSG_CLUSTERDEF_207), 2);
  EXPECT_EQ(serversOn(18591), expectedOrder());
  EXPECT_EQ(config.serverDefCount, kServers);
}

TEST_F(CrowdedPort, ServerThatLeftThePortIsNoDuplicateAndJoinsAtTheEnd) {
  ASSERT_EQ(shtcConfigBuild(&config, &sink), 0u);
  ServerDef* leaving = server(18591, "s12");
  ASSERT_NE(leaving, nullptr);
  ASSERT_EQ(leaving->destroy(leaving), HQ_OK);
  EXPECT_EQ(serversOn(18591), expectedOrder(12));

  const TypedOptionGroup* again = group(dnOf(12));
  ASSERT_NE(again, nullptr);
  ServerDef* added = nullptr;
  ASSERT_EQ(shtcServerDefAdmit(&config, again, 0, nullptr, &added, 0, &sink), HQ_OK);
  ASSERT_NE(added, nullptr);
  std::vector<std::string> order = expectedOrder(12);
  order.push_back("s12");
  EXPECT_EQ(serversOn(18591), order);

  const int before = loggedCount(SHTC_MSG_CLUSTERDEF_207);
  ServerDef* twice = nullptr;
  ASSERT_EQ(shtcServerDefAdmit(&config, again, 0, nullptr, &twice, 0, &sink), HQ_OK);
  EXPECT_EQ(twice, nullptr);
  EXPECT_EQ(loggedCount(SHTC_MSG_CLUSTERDEF_207), before + 1);
  EXPECT_EQ(serversOn(18591), order);
}

}  // namespace
}  // namespace hq::testing
