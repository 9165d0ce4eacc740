// The answers as the result reader takes them: the groups and references each query's sender
// relies on are there (the server writes answers, hqeomres reads them; this keeps the two in step).
#include <string>

#include <gtest/gtest.h>

#include "platform/extensions/hqeomres/tests/eomres_fixture.h"
#include "services/metaserver/query/metadata_query.h"
#include "services/metaserver/tests/query_fixture.h"

namespace hq::meta {
namespace {

// Runs a query on the fixture repository, reads the xml back into option groups and checks those
// groups instead of the text. A test calls answer first, since group, option and the helpers here
// look at what that reading left behind. Groups are found by object id and options by number
// within a group; an option's value may in turn refer to another group, which is how the tests
// walk from one object to the next.
class QueryReading : public eomres::testing::EomresTest {
 protected:
  // The ASSERT macros need a void function, and a failure ends this helper, not the test that
  // called it.
  void answer(const std::string& type, const std::string& options) {
    // Built on the first call and shared by the later ones; being const, it cannot carry changes
    // from one test into another.
    static const Repository repository = testing::testRepository();
    const QueryAnswer answer = runQuery(repository, type, options);
    ASSERT_EQ(answer.errorCount, 0) << answer.error;
    ASSERT_EQ(read(answer.xml), HQ_OK) << answer.xml;
  }
  uint32_t kindOf(const char* name) const {
    const TypedOptionGroup* g = group(name);
    return g ? g->id : 0;
  }
  // The names of the groups an option's values reference ("-" for a value without its group).
  std::string referenced(const char* name, uint32_t id) const {
    const TypedOption* o = option(group(name), id);
    std::string out;
    // An absent option gives an empty string, as does one without values. Two values referring to
    // CNLB and CNOP give "CNLB|CNOP": the separator goes before each value but the first.
    for (int32_t i = 0; o && i < o->valueCount; ++i) {
      const TypedOptionGroup* target = shtcReferencedGroup(o->values[i]);
      out += (i ? "|" : "") + (target ? eomres::testing::narrow({target->name, target->nameLength}) : "-");
    }
    return out;
  }
};

// The checks follow the references down: option 19 of the hatcher to both servers, 36 of the first
// server to its logical server, and 126 of that one to the server context.
TEST_F(QueryReading, ConfigurationLoadGivesTheHatcherItsServersAndTheirLogicalServers) {
  answer("ServerComponent", testing::optionsByName("Hatcher A"));
  EXPECT_EQ(kindOf("A5HT0001.AZ000001"), HQ_EOM_KIND_HATCHER);
  EXPECT_EQ(referenced("A5HT0001.AZ000001", 19), "A5SV0001.AZ000011|A5SV0003.AZ000013");
  EXPECT_EQ(referenced("A5HT0001.AZ000001", 42), "CNLB|CNOP");
  EXPECT_EQ(texts(option(group("A5HT0001.AZ000001"), 87)), "build01");
  EXPECT_EQ(kindOf("A5SV0001.AZ000011"), HQ_EOM_KIND_SERVER);
  EXPECT_EQ(referenced("A5SV0001.AZ000011", 36), "A5LS0001.AW000001");
  EXPECT_EQ(referenced("A5SV0001.AZ000011", 42), "CNS1");
  EXPECT_EQ(texts(option(group("A5SV0001.AZ000011"), 62)), "lbuser");
  EXPECT_EQ(referenced("A5LS0001.AW000001", 126), "A5SC0001.AX000001");
  EXPECT_EQ(kindOf("A5SC0001.AX000001"), HQ_EOM_KIND_SERVER_CONTEXT);
  EXPECT_EQ(kindOf("CNLB"), HQ_EOM_KIND_TCPIP_CONNECTION);
}

// Narrowed to Orders, the hatcher's option 19 keeps one server. The other, present in the load by
// name, must have no group either.
TEST_F(QueryReading, ApplicationServerRefreshGivesTheHatcherOnlyThatApplicationServersServers) {
  answer("ServerComponent", testing::fill(testing::appServerFormat(), {"Hatcher A", "Orders"}));
  EXPECT_EQ(referenced("A5HT0001.AZ000001", 19), "A5SV0001.AZ000011");
  EXPECT_EQ(kindOf("A5SC0001.AX000001"), HQ_EOM_KIND_SERVER_CONTEXT);
  EXPECT_EQ(group("A5SV0003.AZ000013"), nullptr);
}

// Two ids are asked for and one logical server comes back. Option 13 leads from each of its
// servers to a different hatcher.
TEST_F(QueryReading, ClustersByIdsCarryBalancingServersAndHatchers) {
  answer("LogicalServer", testing::clustersByIds({"A5LS0001.AW000001", "A5LS0002.AW000002"}));
  EXPECT_EQ(kindOf("A5LS0001.AW000001"), HQ_EOM_KIND_LOGICAL_SERVER);
  EXPECT_EQ(group("A5LS0002.AW000002"), nullptr);
  EXPECT_EQ(referenced("A5LS0001.AW000001", 19), "A5SV0001.AZ000011|A5SV0002.AZ000012");
  EXPECT_EQ(texts(option(group("A5LS0001.AW000001"), 39)), "HqPickRecent");
  EXPECT_EQ(option(group("A5LS0001.AW000001"), 84)->values[0]->value.i32, 10000);
  EXPECT_EQ(option(group("A5LS0001.AW000001"), 86)->values[0]->subId, 0u);
  EXPECT_EQ(referenced("A5SV0001.AZ000011", 13), "A5HT0001.AZ000001");
  EXPECT_EQ(referenced("A5SV0002.AZ000012", 13), "A5HT0002.AZ000002");
  EXPECT_EQ(referenced("A5HT0002.AZ000002", 42), "CNB");
  EXPECT_EQ(texts(option(group("CNB"), 52)), "LoadBalance");
}

// The clusters query lists both servers under this logical server, so the missing one is due to
// the exclusion. It must be gone from the list and as a group.
TEST_F(QueryReading, LogicalServerQueryGivesOnlyTheNewServers) {
  answer("LogicalServer", testing::fill(testing::kLogicalServerFormat,
                                        {"A5LS0001.AW000001", testing::exclusionOf({"A5SV0001.AZ000011"})}));
  EXPECT_EQ(referenced("A5LS0001.AW000001", 19), "A5SV0002.AZ000012");
  EXPECT_EQ(kindOf("A5SV0002.AZ000012"), HQ_EOM_KIND_SERVER);
  EXPECT_EQ(group("A5SV0001.AZ000011"), nullptr);
}

}  // namespace
}  // namespace hq::meta
