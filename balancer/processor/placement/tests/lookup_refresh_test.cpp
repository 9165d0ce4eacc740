// Lookups while a refresh adds instances: readers hold the cluster lock shared, the refresh holds
// it exclusively while it appends, so a reader never sees a list half changed (run under
// ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "balancer/algsupport/connections/lb_conn_inst_destroy.h"
#include "balancer/algsupport/data/lb_lists.h"
#include "balancer/model/records/lb_conn_insts.h"
#include "balancer/processor/placement/lb_lookup.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "hq/host_lock.h"

namespace hq::testing {
namespace {

// Server ids that differ also without regard to case.
std::u16string serverId(int i) {
  std::string digits = std::to_string(i);
  return u"S" + std::u16string(digits.begin(), digits.end());
}

// Names are formatted through the kernel's own sink: the readers and the refresh never post.
class LookupRefreshTest : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    processor.statusSink = kernel.statusSink();
  }
};

TEST_F(LookupRefreshTest, ReadersUnderTheSharedLockSeeEveryInstanceTheRefreshAdded) {
  constexpr int kServers = 40;
  LbMachine* machine = model().machine(u"h1");
  LbHost* host = model().host(u"HT1", u"Hatcher 1", machine, 8561);
  LbCluster* cluster = model().cluster(u"LS1");
  LbPeer* peer = model().peer(cluster, machine, host);
  std::vector<LbEndpoint*> endpoints;
  for (int i = 0; i < kServers; ++i) {
    std::u16string id = serverId(i);
    endpoints.push_back(model().endpoint(model().server(cluster, id, host), id + u"EP", LB_ENDPOINT_BRIDGE,
                                         9000 + i));
  }

  std::atomic<int> added{0};
  std::atomic<bool> wrong{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    // Each reader looks once per instance added: readers that took the lock again at once would
    // keep a reader-preferring lock from the refresh for good.
    readers.emplace_back([&] {
      for (int last = -1; last < kServers;) {
        int seen = added.load();
        if (seen == last) {
          std::this_thread::yield();
          continue;
        }
        last = seen;
        if (cluster->lock->hqLockAcquire(0, 1) != HQ_OK) {
          wrong = true;
          return;
        }
        for (int i = 0; i < seen; ++i) {
          std::u16string key = serverId(i) + u"EP_!HT1_@h1";
          LbConnInst* found = lbProcessorFindConnInst(&processor, cluster, key.data(), key.size());
          if (!found || found->endpoint != endpoints[i]) wrong = true;
        }
        cluster->lock->hqLockRelease();
      }
    });
  }
  Status status = HQ_OK;
  for (LbEndpoint* endpoint : endpoints) {
    if (cluster->lock->hqLockAcquire(1, 1) != HQ_OK) break;
    status = lbConnInstCreate(&processor, peer, endpoint);
    cluster->lock->hqLockRelease();
    if (status != HQ_OK) break;
    added.fetch_add(1);
  }
  int made = added.load();
  added.store(kServers);  // the readers stop also when the refresh failed
  for (std::thread& reader : readers) reader.join();
  ASSERT_EQ(status, HQ_OK);
  ASSERT_EQ(made, kServers);
  EXPECT_FALSE(wrong.load());

  for (LbEndpoint* endpoint : endpoints) {
    LbConnInst* instance = endpoint->instances[0];
    lbalgListRemove(&processor, instance, &cluster->instances, &cluster->instancesLast);
    lbalgListRemove(&processor, instance, &peer->instances, &peer->instancesLast);
    lbalgConnInstDestroy(instance, ctx);
    endpoint->instances.free(&pool);
    endpoint->localInstance = nullptr;
  }
}

}  // namespace
}  // namespace hq::testing
