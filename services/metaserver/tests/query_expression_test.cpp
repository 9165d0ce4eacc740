// The search-expression grammar: what each form selects among the objects of a small repository.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/metaserver/query/search_evaluator.h"
#include "services/metaserver/tests/query_fixture.h"

namespace hq::meta {
namespace {

using Ids = std::vector<std::string>;

Ids selected(const Repository& repository, const std::string& text) {
  SearchExpression expression;
  std::string error;
  EXPECT_TRUE(parseSearchExpression(text, &expression, &error)) << text << ": " << error;
  SearchEvaluator evaluator(repository);
  Ids ids;
  for (const MetaObject& object : repository.objects)
    if (evaluator.selects(expression, object)) ids.push_back(object.id);
  EXPECT_FALSE(evaluator.exhausted());
  return ids;
}

TEST(QueryExpression, EachFormSelects) {
  const Repository repository = testing::testRepository();
  const struct {
    const char* text;
    Ids ids;
  } cases[] = {
      {"Machine", {"MA1", "MA2"}},
      {"Machine[@Name='peer-b']", {"MA2"}},
      {"*[@Id='CNS2']", {"CNS2"}},
      {"*[@Id = 'CNS2']", {"CNS2"}},        // blanks between tokens
      {"*[@Id? 'CNS2']", {"CNS2"}},         // "?" compares as "="
      {"*[@Id='cns2']", {}},                // exact comparison
      {"*[@Nope='']", {}},                  // an attribute the object lacks equals nothing
      {"Login[@Password='s3cret']", {"LG1"}},
      {"TCPIPConnection[@HostName='peer-b'and @Port='8562']", {"CNB"}},
      {"TCPIPConnection[@Port='8561' or @Port='8571' and @HostName='peer-b']", {"CNLB"}},  // and binds first
      {"TCPIPConnection[@HostName='peer-b'][@ApplicationProtocol='Bridge']", {"CNS2"}},  // predicates in turn
      {"Machine[not(@Name='build01')]", {"MA2"}},
      {"ServerComponent[not(@PublicType='Hatcher.Rux') and not(@Name='Orders')]",
       {"A5SV0002.AZ000012", "A5SV0003.AZ000013"}},
      // Paths: an association, then a selection of the objects it lists, and so on.
      {"*[SoftwareTrees/Tree[@TreeType='MachineGroup']/Members/Machine[@Name='build01']]", {"A5HT0001.AZ000001"}},
      {"*[SoftwareTrees/Tree[@TreeType='Other']/Members/Machine]", {}},
      {"*[AssociatedMachine/Machine[@Name='peer-b']]", {"A5HT0002.AZ000002"}},
      {"LogicalServer[InitProcesses/Transformation[@TransformRole='Load Balancing']]", {"A5LS0001.AW000001"}},
      {"*[UsedByComponents/LogicalServer/UsedByComponents/ServerContext[@Name='Billing']]", {"A5SV0003.AZ000013"}},
      {"ServerComponent[UsingComponents/*]", {"A5SV0001.AZ000011", "A5SV0002.AZ000012", "A5SV0003.AZ000013"}},
      {"*[UsingComponents/Machine]", {}},
      // "S or [C]": S's objects, and those of S's type for which C holds.
      {"Machine[@Name='build01'] or [@Name='peer-b']", {"MA1", "MA2"}},
      {"Machine[@Name='build01'] or [@Id='CNB']", {"MA1"}},
      {"*[UsingComponents/*[not(@PublicType='Hatcher.Rux')]] or [UsedByComponents/LogicalServer/UsedByComponents/"
       "ServerContext[@Name='Orders']]",
       {"A5SV0001.AZ000011", "A5SV0002.AZ000012", "A5LS0001.AW000001", "A5LS0002.AW000002", "A5SC0001.AX000001",
        "A5SC0002.AX000002"}},
      // "S and [C]": S's objects for which C holds too; it binds before "or".
      {"Machine[@Name='build01'] and [@Id='MA1']", {"MA1"}},
      {"Machine[@Name='build01'] and [@Id='MA2']", {}},
      {"Machine[@Name='build01'] and [@Id='MA2'] or [@Name='peer-b']", {"MA2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(selected(repository, c.text), c.ids) << c.text;
}

TEST(QueryExpression, RefusalsSayWhere) {
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"*[@Id!='x']", "offset 5"},
      {"*[@Id='x'", "expected \"]\" at offset 9"},
      {"*[@Id='x", "unclosed literal at offset 6"},
      {"*[@Id='x'] junk", "unexpected text at offset 11"},
      {"*[A/", "expected \"*\" or a type at offset 4"},
  };
  for (const auto& c : cases) {
    SearchExpression expression;
    std::string error;
    EXPECT_FALSE(parseSearchExpression(c.text, &expression, &error)) << c.text;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << ": " << error;
    EXPECT_TRUE(expression.alternatives.empty()) << c.text;
  }
}

}  // namespace
}  // namespace hq::meta
