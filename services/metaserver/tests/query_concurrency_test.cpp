// One repository serves many callers at once: queries and object reads running on several
// threads (the server's connections) read it, and the XML parser, without disturbing each other.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "services/metaserver/query/metadata_query.h"
#include "services/metaserver/tests/query_fixture.h"

namespace hq::meta {
namespace {

TEST(QueryConcurrency, ThreadsGetTheAnswersOneThreadGets) {
  const Repository repository = testing::testRepository();
  const std::vector<std::string> options = {
      testing::optionsByName("Hatcher A"),
      testing::fill(testing::appServerFormat(), {"Hatcher A", "Orders"}),
      testing::optionsByHost(1, {"build01"}),
      "<XMLSelect search=\"*[@Id!='x']\"/><Templates/>",  // refused, on every thread alike
  };
  std::vector<QueryAnswer> expected;
  for (const std::string& text : options) expected.push_back(runQuery(repository, "ServerComponent", text));
  const std::string object = readObject(repository, "LogicalServer", "A5LS0002.AW000002").xml;

  std::vector<std::thread> threads;
  std::vector<int> mismatches(8, 0);
  for (size_t t = 0; t < mismatches.size(); ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        const size_t k = (t + size_t(round)) % options.size();
        const QueryAnswer answer = runQuery(repository, "ServerComponent", options[k]);
        if (answer.xml != expected[k].xml || answer.errorCount != expected[k].errorCount) ++mismatches[t];
        if (readObject(repository, "LogicalServer", "A5LS0002.AW000002").xml != object) ++mismatches[t];
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (int count : mismatches) EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace hq::meta
