// The candidate instances of a cluster: by SVID, by the caller's read access, the Bridge endpoint
// or the MultiBridge ones, and the server names kept once per cluster.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "balancer/algsupport/data/lb_lists.h"
#include "balancer/processor/placement/lb_placement.h"
#include "balancer/processor/placement/tests/text_of.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "hatcher/config/logical_server_def.h"
#include "runtime/testsupport/fixed_session.h"

namespace hq::testing {
namespace {

// Binds through the fixture's contexts, with the caller's session in place of theirs.
class CallerContexts final : public RuxSessionFactory {
 public:
  CallerContexts(RuxSessionFactory& inner, RuxSession& caller) : inner_(inner), caller_(caller) {}
  Status bind(CallCtx* storage, uint64_t size, RuxFactoryCell* cell) override {
    Status status = inner_.bind(storage, size, cell);
    if (status != HQ_OK) return status;
    // The session that inner_ bound is given back before its pointer is overwritten, since nothing
    // here could release it afterwards.
    storage->session->release();
    storage->session = &caller_;
    return HQ_OK;
  }

 private:
  // Both are references, so the inner factory and the caller's session must outlive this object.
  RuxSessionFactory& inner_;
  RuxSession& caller_;
};

// One cluster with one host and one peer. Tests add servers through serverWith and read the
// candidates back, as instance ids, through list.
class CandidateListTest : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    machine = model().machine(u"h1", true);
    host = model().host(u"HT1", u"Hatcher 1", machine, 8561, true);
    logical = model().logicalServer(u"LS1", u"Cluster One");
    cluster = model().cluster(u"LS1", logical);
    peer = model().peer(cluster, machine, host, true);
  }
  void TearDown() override {
    // The cache holds the address of a pool block as an integer, 0 when no names were made. The
    // block is freed and the cache cleared before the base class tears down.
    if (auto* cache = reinterpret_cast<void*>(cluster->serverNameCache.get())) pool.hqPoolFree(cache);
    cluster->serverNameCache.clear();
    // A test may have pointed this at a factory on its own stack, which is gone by now.
    processor.sessionFactory = &contexts;
    LbModelTest::TearDown();
  }

  LbServer* serverWith(const char16_t* id, std::u16string_view svid, uint32_t kind = LB_ENDPOINT_BRIDGE) {
    LbServer* server = model().server(cluster, id, host);
    // An empty svid leaves the definition's SVID as the model made it. Otherwise the units are
    // copied without a terminator, and the pool is asked for bytes: "blue" takes 8.
    if (!svid.empty()) {
      auto* text = static_cast<char16_t*>(pool.hqPoolAlloc(svid.size() * sizeof(char16_t), 0));
      std::memcpy(text, svid.data(), svid.size() * sizeof(char16_t));
      server->definition->svid = {text, svid.size()};
    }
    // The endpoint id is the server id with EP added, so S1 becomes the instance S1EP_!HT1_@h1.
    LbEndpoint* endpoint = model().endpoint(server, std::u16string(id) + u"EP", kind, 9000);
    model().instance(endpoint, peer);
    return server;
  }

  // The ids of the listed instances, in order.
  std::vector<std::u16string> list(const char16_t* svid) {
    LbListNode* found = nullptr;
    // A null svid must not reach length(), which reads through the pointer; it is passed on with
    // length 0.
    const uint32_t length = svid ? static_cast<uint32_t>(std::char_traits<char16_t>::length(svid)) : 0;
    EXPECT_EQ(lbClusterListCandidateServers(cluster, svid, length, &found), HQ_OK);
    std::vector<std::u16string> ids;
    for (LbListNode* node = found; node; node = node->next)
      ids.push_back(textOf(static_cast<LbConnInst*>(node->value)->id));
    // The ids were copied into strings above, so the nodes can go before the result is returned.
    lbalgListFree(&processor, found);
    return ids;
  }

  LbMachine* machine = nullptr;
  LbHost* host = nullptr;
  LogicalServerDef* logical = nullptr;
  LbCluster* cluster = nullptr;
  LbPeer* peer = nullptr;
};

// A null SVID lists S1 and S4, the servers without one. A given SVID lists only its own servers,
// compared without regard to case: BLUE finds blue. One that no server has, such as red, gives an
// empty list and still HQ_OK.
TEST_F(CandidateListTest, AnSvidListingAndAListingWithoutOneNeverMeet) {
  serverWith(u"S1", u"");
  serverWith(u"S2", u"blue");
  serverWith(u"S3", u"Green");
  serverWith(u"S4", u"");
  struct Case {
    const char16_t* svid;
    std::vector<std::u16string> ids;
  };
  const Case cases[] = {
      {nullptr, {u"S1EP_!HT1_@h1", u"S4EP_!HT1_@h1"}},
      {u"BLUE", {u"S2EP_!HT1_@h1"}},
      {u"green", {u"S3EP_!HT1_@h1"}},
      {u"red", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(list(c.svid), c.ids) << (c.svid ? "svid" : "none");
}

// The definition's SVID copy is not terminated: the lines print it with its length.
TEST_F(CandidateListTest, SkippedServersAreLoggedWithTheirSvid) {
  serverWith(u"S1", u"");
  serverWith(u"S2", u"blue");
  // This listing passes over S2 for having an SVID; the next passes over S1 for having none.
  list(nullptr);
  list(u"blue");
  auto logged = [&](const std::u16string& text) {
    size_t count = 0;
    for (const auto& record : runtimeLogger.records) count += record.text == text;
    return count;
  };
  EXPECT_EQ(logged(u"Invalid SVID: blue found for server KvtOBJ:ServerComponent/S2"), 1u);
  EXPECT_EQ(logged(u"No SVID found for server KvtOBJ:ServerComponent/S1"), 1u);
  EXPECT_EQ(logged(u"Checking servers for SVID: blue"), 2u);
}

TEST_F(CandidateListTest, ServersWithoutAUsableDefinitionAreLeftOut) {
  LbServer* invalid = serverWith(u"S1", u"");
  serverWith(u"S2", u"");
  invalid->definition->valid = 0;
  EXPECT_EQ(list(nullptr), std::vector<std::u16string>{u"S2EP_!HT1_@h1"});
  // The servers share this logical server, so clearing its flag drops S2 as well, although S2's
  // own definition is still valid.
  logical->usable = 0;
  EXPECT_EQ(list(nullptr), std::vector<std::u16string>{});
}

TEST_F(CandidateListTest, AMultiBridgeClusterOffersItsMultiBridgeInstancesOnly) {
  LbServer* server = serverWith(u"S1", u"");
  // S1 now has an instance of either kind. The test does not set multiBridge itself: the assertion
  // below checks that it is 1 before the listing is judged.
  model().instance(model().endpoint(server, u"S1MB", LB_ENDPOINT_MULTIBRIDGE, 9100), peer);
  ASSERT_EQ(cluster->multiBridge, 1);
  EXPECT_EQ(list(nullptr), std::vector<std::u16string>{u"S1MB_!HT1_@h1"});
}

TEST_F(CandidateListTest, WithAccessSecurityOnlyTheServersTheCallerMayReadAreOffered) {
  serverWith(u"S1", u"");
  serverWith(u"S2", u"");
  serverWith(u"S3", u"");
  FixedSession caller(u"alice");
  std::vector<std::u16string> asked;
  // Notes each server asked about, in order, and refuses S2 alone.
  caller.grants = [&](uint32_t permission, std::u16string_view reference) {
    EXPECT_EQ(permission, RUX_PERM_READ_METADATA);
    asked.emplace_back(reference);
    return reference != u"KvtOBJ:ServerComponent/S2";
  };
  CallerContexts callers(contexts, caller);
  processor.sessionFactory = &callers;
  // With the flag at 0 all three servers are offered and the session is not asked. With 1 it is
  // asked about each in turn, and the refusal of S2 does not keep S3 from being asked.
  logical->usesServerAccessSecurity = 0;
  EXPECT_EQ(list(nullptr).size(), 3u);
  EXPECT_TRUE(asked.empty());
  logical->usesServerAccessSecurity = 1;
  EXPECT_EQ(list(nullptr), (std::vector<std::u16string>{u"S1EP_!HT1_@h1", u"S3EP_!HT1_@h1"}));
  EXPECT_EQ(asked, (std::vector<std::u16string>{u"KvtOBJ:ServerComponent/S1", u"KvtOBJ:ServerComponent/S2",
                                                 u"KvtOBJ:ServerComponent/S3"}));
}

TEST_F(CandidateListTest, TheServerNamesAreMadeOnceAndKeptByTheCluster) {
  serverWith(u"S1", u"");
  list(nullptr);
  // The value is the block's address, so an equal value later shows that the same block was kept,
  // even after a listing that matched nothing.
  const int64_t cached = cluster->serverNameCache.get();
  ASSERT_NE(cached, 0);
  list(u"x");
  EXPECT_EQ(cluster->serverNameCache.get(), cached);
}

TEST_F(CandidateListTest, AFailedAppendLeavesNoList) {
  serverWith(u"S1", u"");
  serverWith(u"S2", u"");
  list(nullptr);  // the names are cached first
  // Counted with the names already cached, so that block is in both counts and only blocks left by
  // the failed listing would show.
  const size_t before = pool.live();
  pool.failAllocation(3);  // the copy of the names, the first node, then the second
  // Not null, so the check below proves that the failing call cleared it.
  LbListNode* found = reinterpret_cast<LbListNode*>(1);
  EXPECT_EQ(lbClusterListCandidateServers(cluster, nullptr, 0, &found), HQ_E_NOMEM);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(pool.live(), before);
}

}  // namespace
}  // namespace hq::testing
