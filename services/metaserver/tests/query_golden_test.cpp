// The queries this system sends, each exactly as its sender writes it, against a small
// repository: which objects the answer holds, in which order, and what they carry.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/xml/safe_xml.h"
#include "services/metaserver/query/metadata_query.h"
#include "services/metaserver/tests/query_fixture.h"

namespace hq::meta {
namespace {

using testing::answerIds;
using Ids = std::vector<std::string>;

// Ids from kRepositoryText, to be changed together with it. Three objects there are named Billing:
// kBilling is the server, kBillingLs its logical server and kBillingSc the server context that
// uses that one.
const std::string kHatcherA = "A5HT0001.AZ000001";
const std::string kHatcherB = "A5HT0002.AZ000002";
const std::string kOrders = "A5SV0001.AZ000011";
const std::string kOrders2 = "A5SV0002.AZ000012";
const std::string kBilling = "A5SV0003.AZ000013";
const std::string kCluster = "A5LS0001.AW000001";
const std::string kBillingLs = "A5LS0002.AW000002";
const std::string kOrdersSc = "A5SC0001.AX000001";
const std::string kBillingSc = "A5SC0002.AX000002";

// Runs one query on a repository parsed once and shared by the tests, and checks that it gave no
// error and that the answer parses as XML. It fits only queries that should succeed; one that
// finds nothing counts as such. The checks are EXPECTs, so the answer comes back even when they
// fail.
QueryAnswer query(const std::string& type, const std::string& options) {
  static const Repository repository = testing::testRepository();
  QueryAnswer answer = runQuery(repository, type, options);
  EXPECT_EQ(answer.errorCount, 0) << answer.error;
  std::string error;
  EXPECT_TRUE(xml::parseSafeXml(answer.xml, 1u << 30, &error)) << error << "\n" << answer.xml;
  return answer;
}

// Guards the fixture against an accidental edit. The sums follow the pieces of each text, so a
// failure shows which piece changed.
TEST(QueryGolden, TheTextsAreTheSendersLengths) {
  EXPECT_EQ(testing::kConfigTemplates.size(), 982u);
  // 57 units up to the name, the name itself, then 5 to close the selection and the 982 of the
  // templates.
  EXPECT_EQ(testing::optionsByName("N").size(), 57u + 1 + 987);
  // 126 units up to and including 'localhost', 2 closing brackets, 3 units to end the element,
  // then the templates.
  EXPECT_EQ(testing::optionsByHost(1, {}).size(), 126u + 2 + 3 + 982);
  EXPECT_EQ(testing::optionsByHost(2, {}).size(), 91u + 2 + 3 + 982);
  EXPECT_EQ(testing::kLogicalServerFormat.size(), 913u);
  // 12 units open the first comparison, the two ids take 17 each, the separator between them 17
  // and the end 3.
  EXPECT_EQ(testing::exclusionOf({kOrders, kOrders2}).size(), 66u);
  EXPECT_EQ(testing::appServerFormat().size(), 1192u);
  EXPECT_EQ(testing::kClusterTail.size(), 942u);
  EXPECT_EQ(testing::kComponentTail.size(), 773u);
  // 27 is kHead's 26 units and the quote after "A"; the second id adds 9 units before it and a
  // quote after it, which make the 10.
  EXPECT_EQ(testing::clustersByIds({"A", "B"}).size(), 27u + 1 + 10 + 1 + 942);
  EXPECT_EQ(testing::componentById("A").size(), 1u + 799);
}

// The expected order is breadth first: the hatcher, then what it leads to in the order its
// template names the associations, then what those lead to. UsedByComponents is UsingComponents
// read backwards, as the repository text states only the latter: Orders and Billing name Hatcher
// A, so they follow it.
TEST(QueryGolden, ConfigurationByNameFollowsTheHatcherToItsServersAndOn) {
  const QueryAnswer answer = query("ServerComponent", testing::optionsByName("Hatcher A"));
  EXPECT_EQ(answerIds(answer.xml), (Ids{kHatcherA, kOrders, kBilling, "CNLB", "CNOP", "TR1", "LG1", kCluster,
                                        "CNS1", kBillingLs, "CNS3", "MA1", "TF1", kOrdersSc, kBillingSc}));
  // The hatcher with its template's attributes that it has, PublicType always, its properties and
  // the associations its template names.
  EXPECT_NE(answer.xml.find("<ServerComponent Id=\"A5HT0001.AZ000001\" PublicType=\"Hatcher.Rux\" Name=\"Hatcher A\" "
                            "ClassIdentifier=\"6A829631-BE4A-4CFF-82F6-B378705DF34C\"><UsedByComponents><ObjRef "
                            "Id=\"A5SV0001.AZ000011\"/><ObjRef Id=\"A5SV0003.AZ000013\"/></UsedByComponents>"
                            "<Properties><Property PropertyName=\"LogFile\" DefaultValue=\"/tmp/a.log\"/></Properties>"
                            "<SourceConnections><ObjRef Id=\"CNLB\"/><ObjRef Id=\"CNOP\"/></SourceConnections>"
                            "<SoftwareTrees><ObjRef Id=\"TR1\"/></SoftwareTrees></ServerComponent>"),
            std::string::npos)
      << answer.xml;
  // A template leaves out what it does not name: the logical server's servers, the connection's Name.
  EXPECT_NE(answer.xml.find("<LogicalServer Id=\"A5LS0001.AW000001\" Name=\"Cluster One\" UsageVersion=\"1.0\">"
                            "<InitProcesses><ObjRef Id=\"TF1\"/></InitProcesses><Properties><Property "
                            "PropertyName=\"UserID\" DefaultValue=\"lbadmin\"/></Properties><UsedByComponents>"
                            "<ObjRef Id=\"A5SC0001.AX000001\"/></UsedByComponents></LogicalServer>"),
            std::string::npos);
  // The template also names Service, Properties and Domain; CNLB has none of them, so they are
  // left out and not written empty.
  EXPECT_NE(answer.xml.find("<TCPIPConnection Id=\"CNLB\" HostName=\"build01\" Port=\"8561\" "
                            "ApplicationProtocol=\"LoadBalance\"/>"),
            std::string::npos);
  // Orders 2 uses only Hatcher B, and the LogicalServer template names no UsingComponents, so
  // Cluster One does not lead to it either.
  EXPECT_EQ(answer.xml.find(kOrders2), std::string::npos);
}

// Hatcher A is reached through its tree TR1, whose member MA1 is build01, and Hatcher B through
// its associated machine MA2, peer-b. Each name is tried in both forms to show that one form does
// not find the other's hatcher.
TEST(QueryGolden, ConfigurationByHostInBothForms) {
  const struct {
    int form;
    Ids names;
    Ids selected;  // the first objects of the answer
  } cases[] = {
      {1, {}, {}},                                         // only "localhost": nobody
      {1, {"build01"}, {kHatcherA}},                       // machine group
      {1, {"other", "build01.example.org", "build01"}, {kHatcherA}},  // the DNS name last
      {1, {"peer-b"}, {}},                                 // peer-b is an associated machine
      {2, {"peer-b"}, {kHatcherB}},
      {2, {"build01"}, {}},
  };
  for (const auto& c : cases) {
    const QueryAnswer answer = query("ServerComponent", testing::optionsByHost(c.form, c.names));
    const Ids ids = answerIds(answer.xml);
    // When nobody is selected the whole answer is compared, which also shows that no related
    // object slips in.
    if (c.selected.empty()) {
      EXPECT_EQ(answer.xml, "<Objects/>");
      continue;
    }
    // An ASSERT, since ids[0] below must not be read from an empty list.
    ASSERT_FALSE(ids.empty());
    // Only the selected hatcher, which comes first, is checked; what follows it comes from the
    // same templates as in the query by name.
    EXPECT_EQ(ids[0], c.selected[0]);
  }
}

TEST(QueryGolden, LogicalServerQueryLeavesOutTheKnownServers) {
  // One known server: the other one comes with its hatcher and connections.
  const std::string one = testing::fill(testing::kLogicalServerFormat, {kCluster, testing::exclusionOf({kOrders})});
  // Orders 2 has no login, so LG1 is absent, and it brings Hatcher B and CNS2. Hatcher B brings
  // CNB but not its machine, because the template does not name AssociatedMachine.
  QueryAnswer answer = query("LogicalServer", one);
  EXPECT_EQ(answerIds(answer.xml), (Ids{kCluster, "TF1", kOrders2, kHatcherB, "CNS2", "CNB"}));
  // The search on an association filters the references as well as the objects, so Orders is
  // missing from the list too.
  EXPECT_NE(answer.xml.find("<UsingComponents><ObjRef Id=\"A5SV0002.AZ000012\"/></UsingComponents>"),
            std::string::npos);
  // Both known (the 66-unit exclusion): no server component at all.
  const std::string both =
      testing::fill(testing::kLogicalServerFormat, {kCluster, testing::exclusionOf({kOrders, kOrders2})});
  answer = query("LogicalServer", both);
  EXPECT_EQ(answerIds(answer.xml), (Ids{kCluster, "TF1"}));
  // An association whose objects are all filtered out leaves no element behind, not even an empty
  // one.
  EXPECT_EQ(answer.xml.find("UsingComponents"), std::string::npos);
}

// The search stands in the ServerComponent template, so it filters at two levels. Among Hatcher
// A's users, Orders and Billing use only a hatcher and fail the first alternative, and the second
// keeps just the server whose logical server the named context uses. Among that server's users,
// the logical server passes the first.
TEST(QueryGolden, ApplicationServerRefreshTakesOnlyThatApplicationServersServers) {
  QueryAnswer answer = query("ServerComponent", testing::fill(testing::appServerFormat(), {"Hatcher A", "Orders"}));
  EXPECT_EQ(answerIds(answer.xml),
            (Ids{kHatcherA, kOrders, "CNLB", "CNOP", "TR1", "LG1", kCluster, "CNS1", "MA1", "TF1", kOrdersSc}));
  // This is the hatcher's own list, from which Billing is gone.
  EXPECT_NE(answer.xml.find("<UsedByComponents><ObjRef Id=\"A5SV0001.AZ000011\"/></UsedByComponents>"),
            std::string::npos);
  // The server's logical server passes the first alternative (it uses components other than hatchers).
  EXPECT_NE(answer.xml.find("<UsedByComponents><ObjRef Id=\"A5LS0001.AW000001\"/></UsedByComponents>"),
            std::string::npos);

  // Billing and its logical server have no InitProcesses, so neither a login nor a transformation
  // appears. The logical server's extension EX1 is absent because no template names Extensions.
  answer = query("ServerComponent", testing::fill(testing::appServerFormat(), {"Hatcher A", "Billing"}));
  EXPECT_EQ(answerIds(answer.xml), (Ids{kHatcherA, kBilling, "CNLB", "CNOP", "TR1", kBillingLs, "CNS3", "MA1",
                                        kBillingSc}));
  // An application server the repository does not know: the hatcher without servers, no context.
  answer = query("ServerComponent", testing::fill(testing::appServerFormat(), {"Hatcher A", "Nope"}));
  // No server passes the filter, but the hatcher's connections, tree and machine do not depend on
  // it and stay.
  EXPECT_EQ(answerIds(answer.xml), (Ids{kHatcherA, "CNLB", "CNOP", "TR1", "MA1"}));
  // A hatcher name the repository does not know: nothing.
  answer = query("ServerComponent", testing::fill(testing::appServerFormat(), {"Hatcher Z", "Orders"}));
  EXPECT_EQ(answer.xml, "<Objects/>");
}

// Both logical servers are asked for by id, but Billing's has no Load Balancing transformation and
// is dropped. Objects that several others lead to appear once, where they are first reached.
TEST(QueryGolden, ClustersByIdsTakeTheBalancedOnesWithServersHatchersAndConnections) {
  const QueryAnswer answer = query("LogicalServer", testing::clustersByIds({kCluster, kBillingLs}));
  EXPECT_EQ(answerIds(answer.xml), (Ids{kCluster, "TF1", kOrders, kOrders2, "LG1", kHatcherA, "CNS1", kHatcherB,
                                        "CNS2", "CNLB", "CNOP", "TR1", "CNB", "MA1"}));
  // A property is stored with Name and Value but answered with PropertyName and DefaultValue, so
  // both spellings matter to a reader of the answer.
  EXPECT_NE(answer.xml.find("<Transformation Id=\"TF1\" Name=\"Balance\" TransformRole=\"Load Balancing\">"
                            "<Properties><Property PropertyName=\"BalancingAlgorithm\" DefaultValue=\"HqPickRecent\"/>"
                            "<Property PropertyName=\"LBClusterTimeout\" DefaultValue=\"10000\"/><Property "
                            "PropertyName=\"PeerObject\" DefaultValue=\"Hatcher\"/></Properties></Transformation>"),
            std::string::npos);
  // A server's hatchers, and a hatcher's LoadBalance connection.
  EXPECT_NE(answer.xml.find("<UsingComponents><ObjRef Id=\"A5HT0002.AZ000002\"/></UsingComponents>"),
            std::string::npos);
  // PublicType is written although this query's ServerComponent template does not name it.
  EXPECT_NE(answer.xml.find("<ServerComponent Id=\"A5HT0002.AZ000002\" PublicType=\"Hatcher.Rux\" Name=\"Hatcher B\">"
                            "<SourceConnections><ObjRef Id=\"CNB\"/></SourceConnections></ServerComponent>"),
            std::string::npos);
}

// The whole answer is compared, which fixes the order inside an element too: Id and PublicType
// first, then the attributes and the associations in the template's order. Orders' logical server
// is absent, as the templates do not name UsedByComponents.
TEST(QueryGolden, OneComponentById) {
  QueryAnswer answer = query("ServerComponent", testing::componentById(kOrders));
  EXPECT_EQ(answer.xml,
            "<Objects><ServerComponent Id=\"A5SV0001.AZ000011\" PublicType=\"Server\" Name=\"Orders\" "
            "ClassIdentifier=\"C1\"><InitProcesses><ObjRef Id=\"LG1\"/></InitProcesses><UsingComponents><ObjRef "
            "Id=\"A5HT0001.AZ000001\"/></UsingComponents><Properties><Property PropertyName=\"Command\" "
            "DefaultValue=\"/usr/bin/orders\"/></Properties><SourceConnections><ObjRef Id=\"CNS1\"/>"
            "</SourceConnections></ServerComponent><Login Id=\"LG1\" Name=\"lbadmin\" UserID=\"lbuser\" "
            "Password=\"s3cret\"/><ServerComponent Id=\"A5HT0001.AZ000001\" PublicType=\"Hatcher.Rux\" "
            "Name=\"Hatcher A\" ClassIdentifier=\"6A829631-BE4A-4CFF-82F6-B378705DF34C\"><Properties><Property "
            "PropertyName=\"LogFile\" DefaultValue=\"/tmp/a.log\"/></Properties><SourceConnections><ObjRef "
            "Id=\"CNLB\"/><ObjRef Id=\"CNOP\"/></SourceConnections><SoftwareTrees><ObjRef Id=\"TR1\"/>"
            "</SoftwareTrees></ServerComponent><TCPIPConnection Id=\"CNS1\" HostName=\"build01\" Port=\"8591\" "
            "ApplicationProtocol=\"Bridge\"/><TCPIPConnection Id=\"CNLB\" HostName=\"build01\" Port=\"8561\" "
            "ApplicationProtocol=\"LoadBalance\"/><TCPIPConnection Id=\"CNOP\" HostName=\"build01\" Port=\"8571\" "
            "ApplicationProtocol=\"Operator\"/><Tree Id=\"TR1\" TreeType=\"MachineGroup\"><Members><ObjRef "
            "Id=\"MA1\"/></Members></Tree><Machine Id=\"MA1\" Name=\"build01\"/></Objects>");
  // A hatcher by id, as the cluster loader asks for a peer.
  answer = query("ServerComponent", testing::componentById(kHatcherA));
  // A hatcher uses no components and has no login here, so only its connections, its tree and the
  // tree's machine follow.
  EXPECT_EQ(answerIds(answer.xml), (Ids{kHatcherA, "CNLB", "CNOP", "TR1", "MA1"}));
  // An id of another type, or none: nothing, and no error.
  EXPECT_EQ(query("ServerComponent", testing::componentById(kCluster)).xml, "<Objects/>");
  EXPECT_EQ(query("ServerComponent", testing::componentById("none")).xml, "<Objects/>");
}

// The grid redirect's question, a selection with no templates: the hatchers that serve a server
// on a machine of their group, each alone with all its attributes.
TEST(QueryGolden, GridAvailabilityFindsTheHatcherOfTheServerOnThatMachine) {
  // The two bracketed conditions are joined by "and", so a hatcher must both be used by the server
  // and have the machine in its group. The type passed to query narrows the "*" to server
  // components.
  const auto gridQuery = [](const std::string& server, const std::string& host) {
    return "<XMLSelect search=\"*[UsedByComponents/ServerComponent[@Id='" + server +
           "']] and [SoftwareTrees/Tree[@TreeType='MachineGroup']/Members/Machine[@Name='" + host + "']]\"/>";
  };
  // Without templates the attributes keep the order of the repository text, Name before
  // PublicType, and no properties or associations are written.
  EXPECT_EQ(query("ServerComponent", gridQuery(kOrders, "build01")).xml,
            "<Objects><ServerComponent Id=\"A5HT0001.AZ000001\" Name=\"Hatcher A\" PublicType=\"Hatcher.Rux\" "
            "ClassIdentifier=\"6A829631-BE4A-4CFF-82F6-B378705DF34C\"/></Objects>");
  // Another machine, or a server that hatcher does not serve: nothing.
  EXPECT_EQ(query("ServerComponent", gridQuery(kOrders, "peer-b")).xml, "<Objects/>");
  // Orders 2 is served by Hatcher B, which has no machine group, so the second condition fails for
  // it whatever the host.
  EXPECT_EQ(query("ServerComponent", gridQuery(kOrders2, "build01")).xml, "<Objects/>");
}

// Uses a repository of its own and calls runQuery directly, because query is tied to the shared
// one. The name is held unescaped, with angle brackets, double quotes and a newline at its end.
TEST(QueryGolden, ValuesAreEscapedAndNamesKeepTheirExactText) {
  Repository repository;
  std::string error;
  ASSERT_TRUE(readRepository("<Repository><ServerComponent Id=\"H&amp;1\" Name=\"A &lt;b&gt; &quot;c&quot;&#10;\" "
                             "PublicType=\"Hatcher.Rux\"/></Repository>",
                             &repository, &error))
      << error;
  // Names compare exactly: a different case or an extra blank finds nothing.
  EXPECT_EQ(runQuery(repository, "ServerComponent", testing::optionsByName("a &lt;b&gt; &quot;c&quot;&#10;")).xml,
            "<Objects/>");
  // The search is itself an XML attribute, so the name is escaped in the options and unescaped
  // once before it is compared. The newline has to be a character reference: XML turns a plain one
  // in an attribute into a blank.
  const QueryAnswer answer =
      runQuery(repository, "ServerComponent", testing::optionsByName("A &lt;b&gt; &quot;c&quot;&#10;"));
  // The answer escapes the values again, the newline included, so a reader that parses it gets the
  // exact name back.
  EXPECT_EQ(answer.xml, "<Objects><ServerComponent Id=\"H&amp;1\" PublicType=\"Hatcher.Rux\" Name=\"A &lt;b&gt; "
                        "&quot;c&quot;&#10;\"/></Objects>");
}

}  // namespace
}  // namespace hq::meta
