// The options texts, unit for unit as the metadata server must receive them.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/metadata/metadata_query.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/hatcher_state.h"

namespace hq {
namespace {

// Pins the query texts by comparing each with a full literal and, for most, checking its length as
// a sum of fixed and variable parts. The by-name and by-host queries end in this shared template
// block, and the application server query ends in the same block with one element replaced. The
// exclusion built from a logical server's known servers is text that the logical server query
// embeds as a search. The inputs are structs that only borrow pointers, so each test keeps the
// backing strings alive and unmoved until the text is built.
const std::u16string kTemplates =
    u"<Templates><ServerComponent Name=\"\" ClassIdentifier=\"\" ProductName=\"\" UsageVersion=\"\" Major=\"\" Minor=\"\" SoftwareVersion=\"\"><ServiceTypes/><InitProcesses/><UsedByComponents/><Properties/><SourceConnections/><SoftwareTrees/><TargetTransformations/></ServerComponent><LogicalServer Name=\"\" ClassIdentifier=\"\" ProductName=\"\" UsageVersion=\"\" PublicType=\"\"><InitProcesses/><Properties/><UsedByComponents/></LogicalServer><Transformation Name=\"\" TransformRole=\"\"><TransformationSources/><Properties/><DeployedComponents/></Transformation><TCPIPConnection HostName=\"\" Port=\"\" Service=\"\" ApplicationProtocol=\"\"><Properties/><Domain/></TCPIPConnection><Property PropertyName=\"\" DefaultValue=\"\"><StoredConfiguration/></Property><AuthenticationDomain Name=\"\"/><TextStore Name=\"\" TextRole=\"\" TextType=\"\" StoredText=\"\"/><Login Name=\"\" UserID=\"\" Password=\"\"/><ServiceType Name=\"\"/><File Name=\"\" FileName=\"\"/><Tree TreeType=\"\"><Members/></Tree><Machine Name=\"\"/><ServerContext Name=\"\"/></Templates>";

TEST(MetadataOptionsTest, ByNameIsTheSelectionThenTheTemplates) {
  // Checked apart from the queries, so an accidental edit of the literal shows here and not only
  // as a mismatch in every text that ends with it.
  EXPECT_EQ(kTemplates.size(), 982u);
  for (std::u16string name : {u"Hatcher A", u"h", u"A5HT0001.AZ000001"}) {
    std::u16string text = shtcKvrOptionsByName(name);
    // The first condition's closing quote is followed directly by "and", with no blank. The
    // comparison is exact, so adding one would fail here and in the length below.
    EXPECT_EQ(text, u"<XMLSelect search=\"*[@PublicType='Hatcher.Rux'and @Name='" + name + u"']\"/>" +
                        kTemplates);
    // 57 units come before the name; 987 is the 5 units that close the selection plus the 982 of
    // the templates. For "h" that makes 1045.
    EXPECT_EQ(text.size(), 57 + name.size() + 987);
  }
}

// One machine identity and the conditions it adds after 'localhost', which is expected in every
// case and so is not part of alternatives. A null dnsName stands for a machine without one.
struct HostCase {
  std::vector<std::u16string> hostNames;
  const char16_t* dnsName;
  std::u16string alternatives;
};

TEST(MetadataOptionsTest, ByHostListsLocalhostTheHostNamesThenTheDnsName) {
  const HostCase cases[] = {
      {{}, nullptr, u""},
      {{u"build01"}, u"build01.example.org", u" or @Name='build01' or @Name='build01.example.org'"},
      {{u"a", u"bb"}, nullptr, u" or @Name='a' or @Name='bb'"},
  };
  for (const HostCase& c : cases) {
    std::vector<char16_t*> names;
    std::vector<int32_t> lengths;
    // The state takes mutable pointers while the case is const, hence the copies. They must not be
    // resized once their addresses are collected, since short strings keep their text inside the
    // object.
    std::vector<std::u16string> copies = c.hostNames;
    for (std::u16string& name : copies) {
      names.push_back(name.data());
      lengths.push_back(int32_t(name.size()));
    }
    std::u16string dns = c.dnsName ? c.dnsName : u"";
    HatcherState state{};
    state.hostNameCount = uint32_t(names.size());
    state.hostNames = names.data();
    state.hostNameLengths = lengths.data();
    // An empty string still has a non-null data pointer, so a missing DNS name is passed as an
    // explicit null.
    state.dnsName = c.dnsName ? dns.data() : nullptr;
    state.dnsNameLength = int32_t(dns.size());

    // The second argument picks the path to the machine: 1 goes through the members of a
    // MachineGroup tree, 2 through AssociatedMachine. The name conditions are the same in both.
    std::u16string first = shtcKvrOptionsByHost(state, 1);
    std::u16string second = shtcKvrOptionsByHost(state, 2);
    EXPECT_EQ(first,
              u"<XMLSelect search=\"*[@PublicType='Hatcher.Rux'][SoftwareTrees/Tree[@TreeType='MachineGroup']/"
              u"Members/Machine[@Name='localhost'" + c.alternatives + u"]]\"/>" + kTemplates);
    EXPECT_EQ(second, u"<XMLSelect search=\"*[@PublicType='Hatcher.Rux'][AssociatedMachine/Machine[@Name='localhost'" +
                          c.alternatives + u"]]\"/>" + kTemplates);
    // 126 units reach through 'localhost'; the closing 5 and the templates' 982 again make 987.
    // The build01 case adds its alternatives between these two parts.
    EXPECT_EQ(first.size(), 126 + c.alternatives.size() + 987);
    // Only the path differs: its text up to 'localhost' takes 91 units instead of 126, hence 35
    // fewer.
    EXPECT_EQ(second.size(), first.size() - 35);
  }
}

// A logical server holding servers with the given ids.
struct ServersOf {
  // Builds in three passes because each level points into the one before: strings first, then
  // definitions, then the pointer array. The object must not be copied, as the copy's
  // logicalServer would still point into the original.
  explicit ServersOf(std::vector<std::u16string> ids) : ids_(std::move(ids)) {
    for (std::u16string& id : ids_) {
      auto& def = defs_.emplace_back();
      def.id = id.data();
      def.idLength = id.size();
    }
    // Runs after all definitions exist, and pointers_.data() is read only once the vector has
    // stopped growing, so no stored address goes stale.
    for (ServerDef& def : defs_) pointers_.push_back(&def);
    logicalServer.servers = pointers_.data();
    logicalServer.serverCount = int32_t(pointers_.size());
  }
  LogicalServerDef logicalServer{};

 private:
  std::vector<std::u16string> ids_;
  std::deque<ServerDef> defs_;
  std::vector<ServerDef*> pointers_;
};

TEST(MetadataOptionsTest, ExclusionLeavesOutEveryKnownServer) {
  ServersOf one({u"A5SV0001.AZ000011"});
  EXPECT_EQ(shtcLogicalServerExclusion(one.logicalServer), u"*[not(@Id? 'A5SV0001.AZ000011')]");
  ServersOf two({u"A5SV0001.AZ000011", u"A5SV0002.AZ000012"});
  std::u16string exclusion = shtcLogicalServerExclusion(two.logicalServer);
  EXPECT_EQ(exclusion, u"*[not(@Id? 'A5SV0001.AZ000011') and not(@Id? 'A5SV0002.AZ000012')]");
  // One id costs 12 units before it and 3 after; each further one adds 17 of fixed text. With two
  // ids of 17 units: 15 + 17 + 34 = 66.
  EXPECT_EQ(exclusion.size(), 66u);
  ServersOf three({u"a", u"bb", u"ccc"});
  // Ids of different lengths show that each is counted by its own length: 1 + 2 + 3 = 6, for a
  // total of 55.
  EXPECT_EQ(shtcLogicalServerExclusion(three.logicalServer).size(), 12 + 3 + 6 + 2 * 17u);
}

TEST(MetadataOptionsTest, LogicalServerQueryAsksForTheUnknownComponents) {
  std::u16string id = u"A5LS0001.AW000001";
  // Written out rather than built by the exclusion function, so a failure here concerns only the
  // embedding.
  std::u16string exclusion = u"*[not(@Id? 'A5SV0001.AZ000011') and not(@Id? 'A5SV0002.AZ000012')]";
  std::u16string text = shtcLogicalServerOptions(id, exclusion);
  EXPECT_EQ(text,
            u"<XMLSelect search=\"*[@Id='A5LS0001.AW000001']\"/><Templates><LogicalServer Name=\"\" ClassIdentifier=\"\" UsageVersion=\"\"><InitProcesses/><UsingComponents search=\"*[not(@Id? 'A5SV0001.AZ000011') and not(@Id? 'A5SV0002.AZ000012')]\"/><Properties/></LogicalServer><Transformation Name=\"\" TransformRole=\"\" UsageVersion=\"\"><TransformationSources/><Properties/><DeployedComponents/></Transformation><ServerComponent Name=\"\" ClassIdentifier=\"\" ProductName=\"\" UsageVersion=\"\"><InitProcesses/><UsingComponents/><Properties/><SourceConnections search=\"TCPIPConnection\"/><SoftwareTrees/><TargetTransformations/></ServerComponent><TCPIPConnection Name=\"\" HostName=\"\" Port=\"\" ApplicationProtocol=\"\"><Properties/><Domain/></TCPIPConnection><Property PropertyName=\"\" DefaultValue=\"\"><StoredConfiguration/></Property><AuthenticationDomain Name=\"\"/><TextStore Name=\"\" TextRole=\"\" TextType=\"\" StoredText=\"\"/><Login Name=\"\" UserID=\"\" Password=\"\"/><Tree TreeType=\"\"><Members/></Tree><Machine Name=\"\"/></Templates>");
  // The format is 913 units with its two placeholders of 4 units each.
  EXPECT_EQ(text.size(), 913 - 8 + id.size() + exclusion.size());
}

TEST(MetadataOptionsTest, AppServerRefreshFollowsOnlyThatApplicationServer) {
  std::u16string text = shtcAppServerOptions(u"Hatcher A", u"Payroll");
  std::u16string usedBy =
      u"<UsedByComponents search=\"*[UsingComponents/*[not(@PublicType='Hatcher.Rux')]] or "
      u"[UsedByComponents/LogicalServer/UsedByComponents/ServerContext[@Name='Payroll']]\"/>";
  std::u16string templates = kTemplates;
  // The element of 19 units occurs twice in the templates. find returns the first, inside
  // ServerComponent, so the one inside LogicalServer is expected to stay without a search.
  templates.replace(templates.find(u"<UsedByComponents/>"), 19, usedBy);
  EXPECT_EQ(text, u"<XMLSelect search=\"*[@Name='Hatcher A' and @PublicType='Hatcher.Rux']\"/>" + templates);
  // Two placeholders of 4 units give way to the 9 units of "Hatcher A" and the 7 of "Payroll",
  // which makes 1200.
  EXPECT_EQ(text.size(), 1192 - 8 + 9 + 7u);
}

}  // namespace
}  // namespace hq
