// The two metadata queries of the cluster loading, as the metadata server receives them, and the
// ids that may not stand in them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "balancer/model/loading/lb_loading.h"

namespace hq {
namespace {

// The queries as the metadata server must receive them, character for character.
constexpr std::u16string_view kClustersQueryOne =
    u"<XMLSelect search=\"*[@Id='A5LS0001.AW000001'][InitProcesses/Transformation["
    u"@TransformRole='Load Balancing']]\"></XMLSelect><Templates><LogicalServer Name=\"\" "
    u"ClassIdentifier=\"\" UsageVersion=\"\"><InitProcesses/><UsingComponents/>"
    u"<Properties/></LogicalServer><Transformation Name=\"\" TransformRole=\"\" "
    u"UsageVersion=\"\"><TransformationSources/><Properties/><DeployedComponents/>"
    u"</Transformation><ServerComponent Name=\"\" ClassIdentifier=\"\" ProductName=\"\" "
    u"UsageVersion=\"\"><InitProcesses/><UsingComponents/><Properties/><SourceConnections "
    u"search=\"TCPIPConnection\"/><SoftwareTrees/><TargetTransformations/>"
    u"</ServerComponent><TCPIPConnection Name=\"\" HostName=\"\" Port=\"\" "
    u"ApplicationProtocol=\"\"><Properties/><Domain/></TCPIPConnection><Property "
    u"PropertyName=\"\" DefaultValue=\"\"><StoredConfiguration/></Property>"
    u"<AuthenticationDomain Name=\"\"/><TextStore Name=\"\" TextRole=\"\" TextType=\"\" "
    u"StoredText=\"\"/><Login Name=\"\" UserID=\"\" Password=\"\"/><Tree TreeType=\"\">"
    u"<Members/></Tree><Machine Name=\"\"/></Templates>";
// The search differs from the one-id query only in the added " or @Id='...'" term, and the role
// condition stands once, after the closing bracket of the id test, so it filters the objects of
// both ids. The templates are the same text as above, merely broken into other source lines.
constexpr std::u16string_view kClustersQueryTwo =
    u"<XMLSelect search=\"*[@Id='A5LS0001.AW000001' or @Id='A5LS0002.AW000002']["
    u"InitProcesses/Transformation[@TransformRole='Load Balancing']]\"></XMLSelect>"
    u"<Templates><LogicalServer Name=\"\" ClassIdentifier=\"\" UsageVersion=\"\">"
    u"<InitProcesses/><UsingComponents/><Properties/></LogicalServer><Transformation "
    u"Name=\"\" TransformRole=\"\" UsageVersion=\"\"><TransformationSources/><Properties/>"
    u"<DeployedComponents/></Transformation><ServerComponent Name=\"\" "
    u"ClassIdentifier=\"\" ProductName=\"\" UsageVersion=\"\"><InitProcesses/>"
    u"<UsingComponents/><Properties/><SourceConnections search=\"TCPIPConnection\"/>"
    u"<SoftwareTrees/><TargetTransformations/></ServerComponent><TCPIPConnection Name=\"\" "
    u"HostName=\"\" Port=\"\" ApplicationProtocol=\"\"><Properties/><Domain/>"
    u"</TCPIPConnection><Property PropertyName=\"\" DefaultValue=\"\">"
    u"<StoredConfiguration/></Property><AuthenticationDomain Name=\"\"/><TextStore "
    u"Name=\"\" TextRole=\"\" TextType=\"\" StoredText=\"\"/><Login Name=\"\" UserID=\"\" "
    u"Password=\"\"/><Tree TreeType=\"\"><Members/></Tree><Machine Name=\"\"/></Templates>";
// Unlike the cluster queries, this one has no role condition and no LogicalServer template.
// ServerComponent comes first and also asks for PublicType, so the two template texts can't be
// shared as they stand.
constexpr std::u16string_view kComponentQuery =
    u"<XMLSelect search=\"*[@Id='A5SV0001.AZ000011']\"></XMLSelect><Templates>"
    u"<ServerComponent Name=\"\" PublicType=\"\" ClassIdentifier=\"\" ProductName=\"\" "
    u"UsageVersion=\"\"><InitProcesses/><UsingComponents/><Properties/><SourceConnections "
    u"search=\"TCPIPConnection\"/><SoftwareTrees/><TargetTransformations/>"
    u"</ServerComponent><Transformation Name=\"\" TransformRole=\"\" UsageVersion=\"\">"
    u"<TransformationSources/><Properties/><DeployedComponents/></Transformation>"
    u"<TCPIPConnection Name=\"\" HostName=\"\" Port=\"\" ApplicationProtocol=\"\">"
    u"<Properties/><Domain/></TCPIPConnection><Property PropertyName=\"\" "
    u"DefaultValue=\"\"><StoredConfiguration/></Property><AuthenticationDomain Name=\"\"/>"
    u"<TextStore Name=\"\" TextRole=\"\" TextType=\"\" StoredText=\"\"/><Login Name=\"\" "
    u"UserID=\"\" Password=\"\"/><Tree TreeType=\"\"><Members/></Tree><Machine Name=\"\"/>"
    u"</Templates>";

TEST(LbMetaQuery, ClustersByOneIdAreTheHeadTheIdAndTheTail) {
  std::u16string_view ids[] = {u"A5LS0001.AW000001"};
  std::u16string query = lbMetaClustersQuery(ids, 1);
  EXPECT_EQ(query, kClustersQueryOne);
  // The 27 units are the 26 up to and including the opening quote of the id, plus its closing
  // quote. The id takes 17, and the 942 run from the bracket after that quote to the end, 986 in
  // all.
  EXPECT_EQ(query.size(), 27u + 17u + 942u);
}

TEST(LbMetaQuery, FurtherIdsAreJoinedWithOrInOneSearch) {
  std::u16string_view ids[] = {u"A5LS0001.AW000001", u"A5LS0002.AW000002"};
  std::u16string query = lbMetaClustersQuery(ids, 2);
  EXPECT_EQ(query, kClustersQueryTwo);
  // Each further id costs 10 units besides its own 17: nine for " or @Id='" and one for its
  // closing quote. The tail keeps its 942, which shows that the templates aren't repeated for each
  // id.
  EXPECT_EQ(query.size(), 27u + 17u + (10u + 17u) + 942u);
}

TEST(LbMetaQuery, OneComponentByIdHasItsOwnTemplates) {
  std::u16string query = lbMetaComponentQuery(u"A5SV0001.AZ000011");
  EXPECT_EQ(query, kComponentQuery);
  // All the fixed text is counted together here: 26 units before the id and 773 after it make 799,
  // so the whole query has 816.
  EXPECT_EQ(query.size(), 17u + 799u);
}

// An id is pasted between single quotes inside a double-quoted XML attribute, so a character that
// ends either one, or starts markup, must be refused. The fourth case would otherwise read
// @Id='A5LS0001' or @Id='B' and select two objects. Commas and equals signs are accepted, and so
// is an empty id.
TEST(LbMetaQuery, IdsThatWouldChangeTheSearchAreUnsafe) {
  struct Case {
    std::u16string_view id;
    bool safe;
  } cases[] = {
      {u"A5LS0001.AW000001", true},
      {u"cn=Orders,ou=servers", true},
      {u"", true},
      {u"A5LS0001' or @Id='B", false},
      {u"A\"B", false},
      {u"A<B", false},
      {u"A&amp;", false},
      {u"A]", false},
  };
  // EXPECT rather than ASSERT lets the loop go on, so each wrong row is reported. The id is
  // narrowed unit by unit for the message, which is enough because the ids in the table are ASCII.
  for (const Case& c : cases)
    EXPECT_EQ(lbMetaIdIsSafe(c.id), c.safe) << std::string(c.id.begin(), c.id.end());
}

}  // namespace
}  // namespace hq
