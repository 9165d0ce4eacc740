// The loaders as the metadata server and the hatcher see them: what is asked, exactly; which
// definitions are refused before anything is asked; and what a cluster that cannot be loaded
// leaves behind (its definition unusable, its status logged with its id, the others loading).
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "balancer/model/loading/lb_loading.h"
#include "balancer/processor/lifecycle/lb_start_config.h"
#include "balancer/testsupport/lb_meta_objects.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "hatcher/config/logical_server_def.h"

namespace hq::testing {
namespace {

// Drives the cluster loaders against a scripted metadata server and checks the queries sent, the
// status returned, the usable flags and the log. A test makes its definitions, queues a reply
// where the answer matters, and then loads by id or from a start record. No cluster here loads
// successfully, so LB_E_CLUSTER_EMPTY is the usual result, and the flags and messages tell the
// cases apart.
constexpr char16_t kRepository[] = u"TestRepository";

class LbLoadClusters : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    // Borrows the static array; the length leaves out the terminator, giving 14 units.
    processor.repositoryName = {const_cast<char16_t*>(kRepository), std::size(kRepository) - 1};
    processor.sessionFactory = &contexts;
  }
  void TearDown() override {
    // Cleared before the base teardown because the text is not pool memory.
    processor.repositoryName = {};
    LbModelTest::TearDown();
  }

  // The definition points into the stored string, and callers keep the returned pointer. Both
  // containers are deques because adding at their end leaves earlier elements in place; a vector
  // could move them and leave the pointers dangling.
  LogicalServerDef* definition(std::u16string id) {
    ids_.push_back(std::move(id));
    LogicalServerDef& def = defs_.emplace_back();
    def.id = ids_.back().data();
    def.idLength = ids_.back().size();
    def.name = def.id;
    def.nameLength = def.idLength;
    def.usable = 1;
    def.isLoadBalanced = 1;
    return &def;
  }
  std::vector<LogicalServerDef*> definitions(std::initializer_list<std::u16string> ids) {
    std::vector<LogicalServerDef*> out;
    for (const std::u16string& id : ids) out.push_back(definition(id));
    return out;
  }
  Status loadById(std::vector<LogicalServerDef*>& defs) {
    // An empty vector passes a count of zero, which the loader must accept without reading the
    // array.
    return lbLoadClustersById(&processor, &sink, uint32_t(defs.size()), defs.data());
  }
  // An answer holding one logical server that balances with the algorithm named.
  static std::u16string answerWith(std::u16string_view id, std::u16string_view algorithm) {
    std::u16string answer = u"<Objects><LogicalServer Id=\"";
    answer += id;
    answer += u"\" Name=\"Cluster\"><InitProcesses><ObjRef Id=\"T1\"/></InitProcesses></LogicalServer>"
              u"<Transformation Id=\"T1\" TransformRole=\"Load Balancing\"><Properties>"
              u"<Property PropertyName=\"BalancingAlgorithm\" DefaultValue=\"";
    answer += algorithm;
    // Two different password properties, so that the masking test can look for each value
    // separately.
    answer += u"\"/><Property PropertyName=\"OperatorPassword\" DefaultValue=\"op-secret\"/>"
              u"<Property PropertyName=\"Password\" DefaultValue=\"s3cret\"/></Properties>"
              u"</Transformation></Objects>";
    return answer;
  }
  bool logged(std::u16string_view text) const {
    for (const LogRecord& record : initLogger.records)
      if (record.text.find(text) != std::u16string::npos) return true;
    return false;
  }

 private:
  std::deque<std::u16string> ids_;
  std::deque<LogicalServerDef> defs_;
};

TEST_F(LbLoadClusters, AsksForTheClustersOfEveryDefinitionInOneQuery) {
  auto defs = definitions({u"A5LS0001.AW000001", u"A5LS0002.AW000002"});
  // No reply holds a cluster, so the query itself succeeds but nothing is loaded.
  EXPECT_EQ(loadById(defs), LB_E_CLUSTER_EMPTY);
  auto queries = metadata.queries();
  ASSERT_EQ(queries.size(), 1u);
  std::u16string_view ids[] = {u"A5LS0001.AW000001", u"A5LS0002.AW000002"};
  // The expected text comes from the same builder, so this checks which ids are asked for and in
  // what order, not the wording of the query.
  EXPECT_EQ(queries[0].options, lbMetaClustersQuery(ids, 2));
  EXPECT_EQ(queries[0].type, u"LogicalServer");
  EXPECT_EQ(queries[0].nameSpace, u"Zel");
  EXPECT_EQ(queries[0].repository, kRepository);
  EXPECT_EQ(queries[0].flags, 0x2984u);
  // The count is back at zero once the load has returned; the failure cases below require the
  // same.
  EXPECT_EQ(metadata.uses.load(), 0);
}

// The middle id contains quotes, so lbMetaIdIsSafe rejects it. It alone is logged and marked
// unusable, while A and D are still asked for and stay usable although the answer lacks them.
TEST_F(LbLoadClusters, UnsafeIdsAreLeftOutOfTheQueryAndTheirDefinitionsUnusable) {
  auto defs = definitions({u"A", u"B' or @Id='C", u"D"});
  EXPECT_EQ(loadById(defs), LB_E_CLUSTER_EMPTY);
  auto queries = metadata.queries();
  ASSERT_EQ(queries.size(), 1u);
  std::u16string_view safe[] = {u"A", u"D"};
  EXPECT_EQ(queries[0].options, lbMetaClustersQuery(safe, 2));
  EXPECT_EQ(defs[0]->usable, 1);
  EXPECT_EQ(defs[1]->usable, 0);
  EXPECT_EQ(messages(initLogger, LB_MSG_CONNECTION_ATTR_INVALID),
            (std::vector<Logged>{{LOG_ERROR, u" Id B' or @Id='C"}}));
}

// Having definitions but no id to ask for is an empty result, whereas having no definitions at all
// is success. Neither case may reach the server.
TEST_F(LbLoadClusters, NothingIsAskedWhenEveryIdIsUnsafeOrNoneIsGiven) {
  auto defs = definitions({u"A<B", u"C&D"});
  EXPECT_EQ(loadById(defs), LB_E_CLUSTER_EMPTY);
  std::vector<LogicalServerDef*> none;
  EXPECT_EQ(loadById(none), HQ_OK);
  EXPECT_TRUE(metadata.queries().empty());
}

TEST_F(LbLoadClusters, AFailedQueryIsTheMetadataQueryFailure) {
  // The first call fails outright; the second succeeds as a call but reports an error count, which
  // must be treated as a failure as well.
  struct Case {
    Status callStatus;
    int32_t errorCount;
  } cases[] = {{HQ_E_TIMEOUT, 0}, {HQ_OK, 1}};
  for (const Case& c : cases) {
    metadata.reply({c.callStatus, c.errorCount, u""});
    auto defs = definitions({u"A"});
    EXPECT_EQ(loadById(defs), LB_E_METADATA_QUERY_FAILED);
    EXPECT_EQ(metadata.uses.load(), 0);
  }
  // Set after the loop, so that the third failure happens before any call can be made.
  metadata.interfaceStatus = HQ_E_NOT_SUPPORTED;
  auto defs = definitions({u"A"});
  EXPECT_EQ(loadById(defs), LB_E_METADATA_QUERY_FAILED);
  // The log gathers over the whole test: two messages from the loop and one from the refused
  // interface.
  EXPECT_EQ(messages(initLogger, LB_E_METADATA_QUERY_FAILED).size(), 3u);
}

TEST_F(LbLoadClusters, AnIdTheAnswerDoesNotHoldLoadsNothingAndSaysNothing) {
  metadata.reply({HQ_OK, 0, answerWith(u"OTHER", u"hqpickrecent")});
  auto defs = definitions({u"A"});
  EXPECT_EQ(loadById(defs), LB_E_CLUSTER_EMPTY);
  // Absence from the answer is not held against the definition, unlike a cluster that was found
  // and then refused.
  EXPECT_EQ(defs[0]->usable, 1);
  EXPECT_TRUE(messages(initLogger, LB_E_CLUSTER_LOAD).empty());
  // The kept set has been released and its field cleared, and the pool holds no live allocation.
  EXPECT_EQ(processor.loadResultSet, nullptr);
  EXPECT_EQ(pool.live(), 0u);
}

TEST_F(LbLoadClusters, AnAlgorithmThatIsNoPlainModuleNameIsNeverLoaded) {
  metadata.reply({HQ_OK, 0, answerWith(u"A", u"../X")});
  auto defs = definitions({u"A"});
  // Taken before the load so that the check below counts just the loads made by this call.
  int loadsBefore = kernel.extensionLoads.load();
  EXPECT_EQ(loadById(defs), LB_E_CLUSTER_EMPTY);
  EXPECT_EQ(defs[0]->usable, 0);
  EXPECT_EQ(messages(initLogger, LB_E_CLUSTER_LOAD), (std::vector<Logged>{{LOG_ERROR, u" A"}}));
  // The name is lowered before it is judged, so the log shows ../x for the ../X in the answer.
  EXPECT_TRUE(logged(u"Loading algorithm ../x for cluster A."));
  EXPECT_EQ(kernel.extensionLoads.load(), loadsBefore + 1);  // the result reader only
}

// This name passes the plain-name check and fails later, when no module of that name can be
// loaded; the refusal looks the same as for a bad name.
TEST_F(LbLoadClusters, AMixedCaseAlgorithmIsLoweredAndAMissingModuleRefusesTheCluster) {
  metadata.reply({HQ_OK, 0, answerWith(u"A", u"HqPickNothing")});
  auto defs = definitions({u"A"});
  EXPECT_EQ(loadById(defs), LB_E_CLUSTER_EMPTY);
  EXPECT_TRUE(logged(u"Loading algorithm hqpicknothing for cluster A."));
  EXPECT_EQ(messages(initLogger, LB_E_CLUSTER_LOAD), (std::vector<Logged>{{LOG_ERROR, u" A"}}));
  EXPECT_EQ(defs[0]->usable, 0);
}

TEST_F(LbLoadClusters, TheTraceOfTheAnswerMasksBothPasswords) {
  metadata.reply({HQ_OK, 0, answerWith(u"A", u"../x")});
  auto defs = definitions({u"A"});
  loadById(defs);
  // Requiring the mask first proves that the answer was traced; otherwise the two checks below
  // would pass on an empty log.
  EXPECT_TRUE(logged(u"********"));
  EXPECT_FALSE(logged(u"s3cret"));
  EXPECT_FALSE(logged(u"op-secret"));
}

TEST_F(LbLoadClusters, TheSetOfTheStartRecordIsReadButNeverFreed) {
  LbMetaObjects objects;
  // A is refused for a name that is not plain, B for having no algorithm entry at all.
  objects.object(LB_KEY_LOGICAL_SERVER, u"A").text(LB_KEY_BALANCING_ALGORITHM, u"HQ/X");
  objects.object(LB_KEY_LOGICAL_SERVER, u"B");
  auto defs = definitions({u"A", u"B"});
  LbStartConfig start{};
  start.loadMode = LB_LOAD_FROM_XML;
  start.definitions = objects.set();
  start.definitionCount = 2;
  EXPECT_EQ(lbLoadClustersFromXml(&processor, &sink, &start, 2, defs.data()), LB_E_CLUSTER_EMPTY);
  EXPECT_EQ(messages(initLogger, LB_E_CLUSTER_LOAD),
            (std::vector<Logged>{{LOG_ERROR, u" A"}, {LOG_ERROR, u" B"}}));
  // The caller's text keeps its capitals, so the lowering must work on a copy.
  EXPECT_EQ(objects.set()[0]->entries[0]->values[0]->text, std::u16string_view(u"HQ/X"));
  EXPECT_EQ(processor.loadResultSet, nullptr);
  EXPECT_TRUE(metadata.queries().empty());

  // A missing record and a record without definitions are both argument errors, not empty loads.
  EXPECT_EQ(lbLoadClustersFromXml(&processor, &sink, nullptr, 2, defs.data()), HQ_E_INVALID_ARG);
  start.definitionCount = 0;
  EXPECT_EQ(lbLoadClustersFromXml(&processor, &sink, &start, 2, defs.data()), HQ_E_INVALID_ARG);
}

TEST_F(LbLoadClusters, OnlyBalancedDefinitionsAreAskedForOrTouched) {
  // The second id would fail lbMetaIdIsSafe, so an untouched flag and a silent log show that
  // unbalanced definitions are passed over before the id check.
  auto defs = definitions({u"A", u"PLAIN'S"});
  defs[1]->isLoadBalanced = 0;
  EXPECT_EQ(loadById(defs), LB_E_CLUSTER_EMPTY);
  auto queries = metadata.queries();
  ASSERT_EQ(queries.size(), 1u);
  std::u16string_view balanced[] = {u"A"};
  EXPECT_EQ(queries[0].options, lbMetaClustersQuery(balanced, 1));
  EXPECT_EQ(defs[1]->usable, 1);
  EXPECT_TRUE(messages(initLogger, LB_MSG_CONNECTION_ATTR_INVALID).empty());
}

TEST_F(LbLoadClusters, APollingSetWithoutAHatcherObjectIsRefused) {
  LbMetaObjects objects;
  // The set has a server but no hatcher object, which makes the whole set invalid rather than one
  // cluster.
  objects.object(LB_KEY_SERVER, u"QSERVER").text(LB_KEY_ZELQ_TRANSPORT, u"local");
  auto defs = definitions({u"Q"});
  LbStartConfig start{};
  start.loadMode = LB_LOAD_MQ_POLLING;
  start.definitions = objects.set();
  start.definitionCount = 1;
  EXPECT_EQ(lbLoadMQPollingClusters(&processor, &sink, &start, 1, defs.data()), HQ_E_INVALID_ARG);
  EXPECT_EQ(processor.loadResultSet, nullptr);
  EXPECT_EQ(messages(initLogger, HQ_E_INVALID_ARG).size(), 1u);
  EXPECT_EQ(lbLoadMQPollingClusters(&processor, &sink, nullptr, 1, defs.data()), HQ_E_INVALID_ARG);
}

}  // namespace
}  // namespace hq::testing
