// Options texts a query must refuse with an error count, never a crash, a hang or a guess:
// hostile XML, texts outside the grammar, and searches that would look at too many objects.
#include <string>

#include <gtest/gtest.h>

#include "services/metaserver/query/metadata_query.h"
#include "services/metaserver/query/search_evaluator.h"
#include "services/metaserver/tests/query_fixture.h"

namespace hq::meta {
namespace {

// Feeds query texts to runQuery and checks what a refusal looks like: a positive errorCount and,
// in nearly all tests, an empty xml. The table of malformed texts runs against the fixture
// repository, while the tests of search cost run against the one fanOut builds, where nested paths
// multiply. One test drives SearchEvaluator directly, because exhausted is not visible through a
// QueryAnswer. Sizes and depths are derived from the kMax constants, so the cases move along when
// a bound is changed.
const std::string kTemplates = "<Templates><ServerComponent Name=\"\"><UsingComponents/></ServerComponent></Templates>";

// The search goes into the attribute unescaped, so a row has to bring its own entities: a double
// quote is written as &quot; and &b; reaches the XML reader as an entity reference. select("*")
// gives an XMLSelect element with search="*", followed by kTemplates.
std::string select(const std::string& search) { return "<XMLSelect search=\"" + search + "\"/>" + kTemplates; }

TEST(QueryHostile, RefusedOptionsTextsGetAnErrorCount) {
  const Repository repository = testing::testRepository();
  const struct {
    const char* name;
    // Held as a std::string because many rows are joined from temporaries, which a plain pointer
    // would outlive.
    std::string options;
  } cases[] = {
      {"entity bomb",
       "<!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>" + select("&b;")},
      {"external entity", "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" + select("*[@Name='&e;']")},
      {"undeclared entity", select("*[@Name='&e;']")},
      {"oversized", select("*[@Name='" + std::string(kMaxOptionsBytes, 'a') + "']")},
      {"broken XML", "<XMLSelect search=\"*\">" + kTemplates},
      {"closing the wrapper", "</QueryOptions><QueryOptions>" + select("*")},
      {"empty", ""},
      {"other element after XMLSelect", "<XMLSelect search=\"*\"/><Template/>"},
      {"templates first", kTemplates + "<XMLSelect search=\"*\"/>"},
      {"two selects", select("*") + "<XMLSelect search=\"*\"/>"},
      {"no search", "<XMLSelect/>" + kTemplates},
      {"other attribute", "<XMLSelect search=\"*\" x=\"1\"/>" + kTemplates},
      {"text", select("*") + "text"},
      {"template value", "<XMLSelect search=\"*\"/><Templates><ServerComponent Name=\"x\"/></Templates>"},
      {"template twice", "<XMLSelect search=\"*\"/><Templates><Machine/><Machine/></Templates>"},
      {"association twice", "<XMLSelect search=\"*\"/><Templates><Tree><Members/><Members/></Tree></Templates>"},
      {"association content", "<XMLSelect search=\"*\"/><Templates><Tree><Members><X/></Members></Tree></Templates>"},
      {"properties searched", "<XMLSelect search=\"*\"/><Templates><Tree><Properties search=\"*\"/></Tree></Templates>"},
      {"association search outside the grammar",
       "<XMLSelect search=\"*\"/><Templates><Tree><Members search=\"Machine[1]\"/></Tree></Templates>"},
      // Expressions outside the grammar.
      {"not equal", select("*[@Id!='x']")},
      {"descendants", select("//ServerComponent")},
      {"function", select("*[position()=1]")},
      {"number", select("*[@Port=8561]")},
      {"double-quoted literal", select("*[@Id=&quot;x&quot;]")},
      {"unclosed literal", select("*[@Id='x]")},
      {"unclosed predicate", select("*[@Id='x'")},
      {"and without predicate", select("*[@Id='x'] and @Name='y'")},
      {"or without predicate", select("*[@Id='x'] or @Name='y'")},
      {"path without selection", select("*[UsingComponents]")},
      {"trailing slash", select("*[UsingComponents/*/]")},
      {"attribute without value", select("*[@Id]")},
      {"empty search", select("")},
      {"nested too deeply", select([] {
         // Opens kMaxSearchNesting + 1 not( groups and closes just as many, so the text is
         // balanced and its depth is what is left to refuse.
         std::string s = "*[";
         for (int i = 0; i < kMaxSearchNesting + 1; ++i) s += "not(";
         s += "@Id='x'";
         for (int i = 0; i < kMaxSearchNesting + 1; ++i) s += ")";
         return s + "]";
       }())},
      {"path too long", select([] {
         std::string s = "*[A/*";
         for (size_t i = 0; i < kMaxPathSteps; ++i) s += "/A/*";
         return s + "]";
       }())},
  };
  // The xml must be empty along with the count, so that a sender never gets half an answer, and
  // the error must say something.
  for (const auto& c : cases) {
    const QueryAnswer answer = runQuery(repository, "ServerComponent", c.options);
    EXPECT_GT(answer.errorCount, 0) << c.name;
    EXPECT_TRUE(answer.xml.empty()) << c.name;
    EXPECT_FALSE(answer.error.empty()) << c.name;
  }
  // The options are the plain select("*"); what is refused here is the empty type.
  EXPECT_GT(runQuery(repository, "", select("*")).errorCount, 0);
}

// Every object lists every object: a nested path would look at n^depth of them.
Repository fanOut(int n) {
  Repository repository;
  for (int i = 0; i < n; ++i) {
    MetaObject object{"X", std::to_string(i), {}, {}, {{"A", {}}}};
    for (int k = 0; k < n; ++k) object.associations[0].second.push_back(std::to_string(k));
    // The size before the push is the index the object is about to get, and its id is read before
    // the move. After push_back the entry would point one past the object.
    repository.byId.emplace(object.id, repository.objects.size());
    repository.objects.push_back(std::move(object));
  }
  return repository;
}

TEST(QueryHostile, ASearchStopsOnceItsBudgetIsSpent) {
  const Repository repository = fanOut(20);
  SearchExpression expression;
  std::string error;
  ASSERT_TRUE(parseSearchExpression("*[A/*[A/*[A/*[A/*[@Id='none']]]]]", &expression, &error)) << error;
  SearchEvaluator evaluator(repository, 1000);
  // From one object the four nested levels reach 20^4 = 160000 objects against a budget of 1000.
  // No object has the id none, so no match can end the walk early.
  EXPECT_FALSE(evaluator.selects(expression, repository.objects[0]));
  EXPECT_TRUE(evaluator.exhausted());
  // Once spent, not() answers false as everything else does.
  ASSERT_TRUE(parseSearchExpression("*[not(@Id='none')]", &expression, &error)) << error;
  // Object 0 does not have the id none, so the condition holds in itself. The false comes from the
  // budget the first search used up, which the evaluator keeps from one call to the next.
  EXPECT_FALSE(evaluator.selects(expression, repository.objects[0]));
  // Within the budget the same search completes.
  ASSERT_TRUE(parseSearchExpression("*[A/*[@Id='7']]", &expression, &error)) << error;
  // A new evaluator is needed to get a full budget again. The path has one level, so it leads to
  // the 20 listed objects, and 7 is among them.
  SearchEvaluator enough(repository, 1000);
  EXPECT_TRUE(enough.selects(expression, repository.objects[0]));
  EXPECT_FALSE(enough.exhausted());
}

TEST(QueryHostile, AQueryBeyondTheBudgetIsRefused) {
  const Repository repository = fanOut(60);  // 60^5 objects to look at, far beyond the budget
  const QueryAnswer answer = runQuery(repository, "X", "<XMLSelect search=\"*[A/*[A/*[A/*[A/*[@Id='none']]]]]\"/>"
                                                       "<Templates/>");
  EXPECT_GT(answer.errorCount, 0);
  EXPECT_TRUE(answer.xml.empty());
}

TEST(QueryHostile, ALongConditionCountsAgainstTheBudgetToo) {
  const Repository repository = fanOut(1000);
  // Each term adds 14 bytes to one flat condition, so the cost lies in comparisons, not in a
  // nested path. Stopping about 1000 bytes short leaves room for the XML around it, so that the
  // size bound on the options is not what refuses the query.
  std::string search = "*[@Id='none'";
  while (search.size() < kMaxOptionsBytes - 1000) search += " or @Id='none'";
  const QueryAnswer answer = runQuery(repository, "X", "<XMLSelect search=\"" + search + "]\"/><Templates/>");
  EXPECT_GT(answer.errorCount, 0);
}

TEST(QueryHostile, AnAnswerAboveItsBoundIsRefused) {
  Repository repository;
  repository.objects.push_back({"X", "1", {{"Big", std::string(kMaxAnswerBytes, 'b')}}, {}, {}});
  // byId holds positions in objects, so the entry must be 0 for the one object pushed above.
  repository.byId.emplace("1", 0);
  // The empty Big asks for the value, which is kMaxAnswerBytes long by itself; the markup around
  // it takes the answer over the bound.
  const std::string options = "<XMLSelect search=\"*\"/><Templates><X Big=\"\"/></Templates>";
  QueryAnswer answer = runQuery(repository, "X", options);
  EXPECT_GT(answer.errorCount, 0);
  EXPECT_TRUE(answer.xml.empty());
  // An object read has no template to leave Big out, so it runs into the same bound.
  answer = readObject(repository, "X", "1");
  EXPECT_GT(answer.errorCount, 0);
  EXPECT_TRUE(answer.xml.empty());
  // The template decides what the answer carries: without the value it is small.
  EXPECT_EQ(runQuery(repository, "X", "<XMLSelect search=\"*\"/><Templates><X/></Templates>").xml,
            "<Objects><X Id=\"1\"/></Objects>");
}

}  // namespace
}  // namespace hq::meta
