// Construction with an algorithm: records from its allocators (larger than the base, base fields in
// place), its property hooks, and the algorithm's item and capacity recount at publication.
#include <gtest/gtest.h>

#include "algorithms/picktest/lb_pick_test.h"
#include "balancer/algsupport/statistics/lb_stat_items.h"
#include "balancer/model/tests/construction_fixture.h"

namespace hq::testing {
namespace {

// Creates a cluster and servers through an algorithm loaded from the kernel and checks which
// records, answers and items come from it. SetUp registers the processor and the script as named
// values, then loads the algorithm, then makes the cluster, in that order. The script is the
// shared state: a test writes an answer into script.results before the call under test and reads
// the calls made from script.log afterwards. Servers made through createPicked are kept in a list
// for TearDown.
constexpr uint32_t kOtherProperty = 22;  // a server property the model leaves to the algorithm

class AlgorithmConstructionTest : public ConstructionTest {
 protected:
  void SetUp() override {
    ConstructionTest::SetUp();
    LbProcessor* handle = &processor;
    ASSERT_EQ(kernel.hqNamedValueSet(u"LBPROCESSOR.HANDLE", 18, 4, HQ_NV_POINTER, handle, 0, 0, 0), HQ_OK);
    LbPickTestScript* scriptAddress = &script;
    ASSERT_EQ(kernel.hqNamedValueSet(LB_PICKTEST_SCRIPT, 17, 4, HQ_NV_POINTER, scriptAddress, 0, 0, 0), HQ_OK);
    algorithm = static_cast<LbAlgorithm*>(kernel.hqExtLoad(u"hqpicktest", 10, &sink));
    ASSERT_NE(algorithm, nullptr);
    picked = lbClusterCreate(&processor, ctx, &sink, nullptr, algorithm, model().logicalServer(u"LS9", u"Picked"));
    ASSERT_NE(picked, nullptr);
  }
  void TearDown() override {
    // Undoes SetUp from the end: the servers go before the cluster they were made in, and the
    // names go last because their values are the addresses of processor and script.
    for (LbServer* server : made) lbServerDestroy(server);
    made.clear();
    // picked is still null when an assertion stopped SetUp early, since TearDown runs even then.
    if (picked) picked->destroy();  // lets the algorithm go
    kernel.hqNamedValueRemove(LB_PICKTEST_SCRIPT, 17);
    kernel.hqNamedValueRemove(u"LBPROCESSOR.HANDLE", 18);
    ConstructionTest::TearDown();
  }
  Status createPicked(TypedOptionGroup* component, LbServer** out) {
    Status status = lbServerCreate(&processor, &sink, picked, component, out);
    // Reads *out whatever the status, so callers must pass a pointer set to null; a server
    // returned beside an error is still destroyed in TearDown.
    if (*out) made.push_back(*out);
    return status;
  }
  int calls(LbPickTestSlot slot) const {
    int count = 0;
    for (uint32_t i = 0; i < script.log.count(); ++i) count += script.log.at(i).slot == slot;
    return count;
  }
  bool called(LbPickTestSlot slot) const { return calls(slot) > 0; }

  LbPickTestScript script;
  LbAlgorithm* algorithm = nullptr;
  LbCluster* picked = nullptr;
};

TEST_F(AlgorithmConstructionTest, RecordsComeFromTheAlgorithmWithTheBaseFieldsInPlace) {
  // The cast itself checks nothing. The marker is the evidence that the record was allocated as
  // the algorithm's larger type.
  EXPECT_EQ(static_cast<LbPickTestCluster*>(picked)->marker, LB_PICKTEST_MARKER);
  EXPECT_EQ(text(picked->id), u"LS9");
  EXPECT_EQ(picked->algorithm, algorithm);
  LbMetaObject& host = hatcher();
  LbServer* server = nullptr;
  // this-> is needed because the local variable server hides the fixture's method of that name.
  ASSERT_EQ(createPicked(this->server(u"S1", &host), &server), HQ_OK);
  EXPECT_EQ(static_cast<LbPickTestServer*>(server)->marker, LB_PICKTEST_MARKER);
  EXPECT_EQ(text(server->id), u"S1");
  EXPECT_EQ(static_cast<LbPickTestEndpoint*>(server->bridgeEndpoint)->marker, LB_PICKTEST_MARKER);
  EXPECT_EQ(server->bridgeEndpoint->port, 8591u);
  EXPECT_EQ(calls(LbPickTestSlot::allocEndpoint), 1) << "a host's endpoint is made without the algorithm";
}

// One row: the status the hook is told to answer, the status creation must return, and the flags
// expected on the server's definition (valid) and the logical server (usable). When result is an
// error there is no server, so valid is not compared.
struct HookCase {
  const char* name;
  Status answer;  // of setServerProperty
  Status result;
  uint8_t valid, usable;
};

class ServerPropertyHookTest : public AlgorithmConstructionTest, public ::testing::WithParamInterface<HookCase> {};

TEST_P(ServerPropertyHookTest, TheAlgorithmsAnswerDecides) {
  const HookCase& c = GetParam();
  // Must be set before createPicked, because the hook is called while the server is being made.
  script.results[static_cast<uint32_t>(LbPickTestSlot::setServerProperty)] = c.answer;
  LbMetaObject& host = hatcher();
  LbServer* server = nullptr;
  ASSERT_EQ(createPicked(this->server(u"S1", &host).integer(kOtherProperty, 2), &server), c.result);
  EXPECT_TRUE(called(LbPickTestSlot::setServerProperty));
  // Checked before the early return, so the refused row also shows that a failed creation leaves
  // the logical server usable.
  EXPECT_EQ(picked->definition->usable, c.usable);
  if (c.result != HQ_OK) {
    EXPECT_EQ(server, nullptr);
    return;
  }
  EXPECT_EQ(server->definition->valid, c.valid);
}

// A skipped property lets creation succeed but clears both flags, while a refusal becomes the
// status of the creation itself.
INSTANTIATE_TEST_SUITE_P(Table, ServerPropertyHookTest,
                         ::testing::Values(HookCase{"taken", HQ_OK, HQ_OK, 1, 1},
                                           HookCase{"skipped", LB_S_PROPERTY_SKIPPED, HQ_OK, 0, 0},
                                           HookCase{"refused", HQ_E_INVALID_ARG, HQ_E_INVALID_ARG, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AlgorithmConstructionTest, PublishingShowsTheAlgorithmsNameAndRecountsItsCapacity) {
  LbCluster* clusters[] = {picked};
  ASSERT_EQ(lbClusterPublishProperties(&processor, ctx, clusters, 1), HQ_OK);
  EXPECT_EQ(std::u16string(picked->algorithmItem.name, picked->algorithmItem.nameLength),
            u"LogicalServer.Picked.LoadBalancingAlgorithm");
  // Compares addresses: the item points at the algorithm's own name field, not at a copy.
  EXPECT_EQ(picked->algorithmItem.value, &algorithm->name);
  EXPECT_EQ(std::u16string(algorithm->name), u"Recording Test");
  EXPECT_TRUE(called(LbPickTestSlot::recountCapacity));
  // The same cluster is published again, now with a failing recount, whose status must come back
  // from the publish call.
  script.results[static_cast<uint32_t>(LbPickTestSlot::recountCapacity)] = HQ_E_INVALID_ARG;
  EXPECT_EQ(lbClusterPublishProperties(&processor, ctx, clusters, 1), HQ_E_INVALID_ARG);
}

}  // namespace
}  // namespace hq::testing
