#include <gtest/gtest.h>

#include "platform/extensions/hqeomres/tests/eomres_fixture.h"

namespace hq::eomres::testing {
namespace {

using Associations = EomresTest;

// The groups the values of a reference option carry, by name ("-" for none).
std::string referenced(const TypedOption* o) {
  if (!o) return "(none)";
  std::string out;
  for (int32_t i = 0; i < o->valueCount; ++i) {
    const TypedOptionGroup* g = shtcReferencedGroup(o->values[i]);
    out += (i ? "|" : "") + (g ? narrow({g->name, g->nameLength}) : std::string("-"));
  }
  return out;
}

// A configuration as the load's query brings it: the hatcher reaches its servers, their
// connections, logical servers and application server; the servers reach their hatcher.
constexpr const char* kConfiguration =
    "<Objects>"
    "<ServerComponent Id='H' PublicType='Hatcher.Rux' Name='Hatcher A'>"
    "<UsedByComponents><ObjRef Id='S1'/><ObjRef Id='H2'/><ObjRef Id='L'/></UsedByComponents>"
    "<SourceConnections><ObjRef Id='C1'/><ObjRef Id='CX'/><ObjRef Id='M1'/></SourceConnections>"
    "<SoftwareTrees><ObjRef Id='T1'/><ObjRef Id='T2'/></SoftwareTrees>"
    "</ServerComponent>"
    "<ServerComponent Id='S1' PublicType='Server.Rux' Name='one'>"
    "<UsingComponents><ObjRef Id='H'/><ObjRef Id='S1'/></UsingComponents>"
    "<UsedByComponents><ObjRef Id='L'/><ObjRef Id='H'/></UsedByComponents>"
    "<InitProcesses><ObjRef Id='G'/><ObjRef Id='TX'/></InitProcesses>"
    "<SourceConnections><ObjRef Id='C2'/></SourceConnections>"
    "</ServerComponent>"
    "<ServerComponent Id='H2' PublicType='Hatcher.Rux'><UsingComponents><ObjRef Id='S1'/></UsingComponents>"
    "</ServerComponent>"
    "<LogicalServer Id='L' Name='Cluster'>"
    "<InitProcesses><ObjRef Id='TP'/><ObjRef Id='TX'/><ObjRef Id='TL'/><ObjRef Id='TL2'/></InitProcesses>"
    "<UsingComponents><ObjRef Id='S1'/><ObjRef Id='GONE'/><ObjRef Id='H'/></UsingComponents>"
    "<UsedByComponents><ObjRef Id='X'/><ObjRef Id='S1'/></UsedByComponents>"
    "<Properties><Property PropertyName='HatcherRefID' DefaultValue='H'/>"
    "<Property PropertyName='HatcherRefID' DefaultValue='NOWHERE'/></Properties>"
    "</LogicalServer>"
    "<Transformation Id='TP' TransformRole='Pooling'><Properties>"
    "<Property PropertyName='BalancingAlgorithm' DefaultValue='pool'/></Properties></Transformation>"
    "<Transformation Id='TL' Name='LB' TransformRole='Load Balancing'><Properties>"
    "<Property PropertyName='BalancingAlgorithm' DefaultValue='HqPickRecent'/>"
    "<Property PropertyName='LBClusterTimeout' DefaultValue='2500'/>"
    "<Property PropertyName='PeerObject' DefaultValue='Hatcher'/></Properties></Transformation>"
    "<Transformation Id='TL2' TransformRole='LoadBalance'><Properties>"
    "<Property PropertyName='BalancingAlgorithm' DefaultValue='second'/></Properties></Transformation>"
    "<Transformation Id='TX' TransformRole='Initialization'/>"
    "<ServerContext Id='X' Name='Orders'/>"
    "<Login Id='G' Name='lbadmin' UserID='lbuser' Password='s3cret'/>"
    "<TCPIPConnection Id='C1' HostName='localhost' Port='8571' ApplicationProtocol='Operator'>"
    "<Domain><ObjRef Id='D'/><ObjRef Id='M1'/></Domain></TCPIPConnection>"
    "<TCPIPConnection Id='C2' Port='8591' ApplicationProtocol='Bridge'/>"
    "<AuthenticationDomain Id='D' Name='CORP'/>"
    "<Tree Id='T1' TreeType='MachineGroup'><Members><ObjRef Id='M1'/><ObjRef Id='M2'/><ObjRef Id='C1'/>"
    "</Members></Tree>"
    "<Tree Id='T2' TreeType='Software'><Members><ObjRef Id='M3'/></Members></Tree>"
    "<Machine Id='M1' Name='build01'/><Machine Id='M2' Name='build01.example.org'/><Machine Id='M3' Name='no'/>"
    "</Objects>";

// Each association rule: the object, the option it gives, its value texts and referenced groups.
TEST_F(Associations, EachRuleGivesItsOption) {
  ASSERT_EQ(read(kConfiguration), HQ_OK);
  struct Case {
    const char* object;
    uint32_t id;
    const char* texts;
    const char* groups;  // null: not a reference option
  };
  const Case cases[] = {
      {"H", 19, "S1", "S1"},                     // a hatcher's servers (UsedByComponents), hatchers left out
      {"H2", 19, "S1", "S1"},                    // ... or its UsingComponents
      {"H", 42, "C1|CX", "C1|-"},                // connections; an id the answer lacks has no group
      {"H", 87, "build01|build01.example.org", nullptr},  // machine-group trees only
      {"S1", 13, "H", "H"},                      // a server's hatchers
      {"S1", 36, "L", "L"},                      // its logical server
      {"S1", 42, "C2", "C2"},
      {"S1", 62, "lbuser", nullptr},             // its login
      {"S1", 63, "s3cret", nullptr},
      {"L", 19, "S1|GONE", "S1|-"},              // a logical server's servers
      {"L", 126, "X", "X"},                      // its application server
      {"L", 13, "H|NOWHERE", "H|-"},             // a reference property resolves as well
      {"L", 37, "Load Balancing", nullptr},      // the first load-balancing transformation
      {"L", 39, "HqPickRecent", nullptr},
      {"L", 84, "2500", nullptr},
      {"L", 86, "Hatcher", nullptr},
      {"C1", 58, "CORP", nullptr},               // a connection's domain
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.object) + " " + std::to_string(c.id));
    const TypedOption* o = option(group(c.object), c.id);
    EXPECT_EQ(texts(o), c.texts);
    if (c.groups) {
      EXPECT_EQ(referenced(o), c.groups);
    }
    EXPECT_EQ(option(group(c.object), c.id, 1), nullptr) << "one option";
  }
  EXPECT_EQ(option(group("L"), 86)->values[0]->subId, 0u);
  EXPECT_EQ(option(group("L"), 84)->values[0]->value.i32, 2500);
  EXPECT_EQ(option(group("L"), 37)->values[0]->subId, 2u);
  // Associations the mapping does not take give nothing.
  EXPECT_EQ(ids(group("X")), (std::vector<uint32_t>{4}));
  EXPECT_EQ(ids(group("G")), (std::vector<uint32_t>{4, 62, 63}));
  EXPECT_EQ(option(group("H"), 58), nullptr);
}

// A logical server's own options come before the flattened ones, in answer order.
TEST_F(Associations, TheBalancingTransformationFollowsTheLogicalServersOwnOptions) {
  ASSERT_EQ(read(kConfiguration), HQ_OK);
  EXPECT_EQ(ids(group("L")), (std::vector<uint32_t>{4, 13, 37, 39, 84, 86, 19, 126}));
}

TEST_F(Associations, ABalancingRoleThatDoesNotReadRefusesTheAnswer) {
  EXPECT_EQ(read("<Objects><LogicalServer Id='L'><InitProcesses><ObjRef Id='T'/></InitProcesses></LogicalServer>"
                 "<Transformation Id='T' TransformRole='Load-Balancing'/></Objects>"),
            HQ_E_EOMRES_VALUE);
  ASSERT_EQ(sink.posts.size(), 1u);
  EXPECT_NE(narrow(sink.posts[0].text).find("Object T: the value Load-Balancing of TransformRole"), std::string::npos);
}

// The logical-server query follows a logical server's UsingComponents only: its servers still
// name it, once, beside any logical server they list themselves.
TEST_F(Associations, AServerBelongsToTheLogicalServersListingIt) {
  ASSERT_EQ(read("<Objects><LogicalServer Id='L'><UsingComponents><ObjRef Id='S'/><ObjRef Id='T'/>"
                 "</UsingComponents></LogicalServer><LogicalServer Id='K'><UsingComponents><ObjRef Id='S'/>"
                 "</UsingComponents></LogicalServer>"
                 "<ServerComponent Id='S' PublicType='P'><UsedByComponents><ObjRef Id='K'/></UsedByComponents>"
                 "</ServerComponent><ServerComponent Id='T' PublicType='P' Name='t'/></Objects>"),
            HQ_OK);
  EXPECT_EQ(referenced(option(group("S"), 36)), "K|L");
  EXPECT_EQ(option(group("S"), 36, 1), nullptr);
  EXPECT_EQ(referenced(option(group("T"), 36)), "L");
  EXPECT_EQ(ids(group("T")), (std::vector<uint32_t>{106, 4, 36}));
}

// Every reference the build follows reaches the group through option_reference.h.
TEST_F(Associations, ReferencesCarryTheGroupsOfTheSameSet) {
  ASSERT_EQ(read(kConfiguration), HQ_OK);
  const TypedValue* server = option(group("H"), 19)->values[0];
  EXPECT_EQ(shtcReferencedGroup(server), group("S1"));
  EXPECT_EQ(server->kind, uint32_t(HQ_TV_STRING));
  const TypedValue* connection = option(group("S1"), 42)->values[0];
  EXPECT_EQ(shtcReferencedGroup(connection)->id, 41u);
}

}  // namespace
}  // namespace hq::eomres::testing
