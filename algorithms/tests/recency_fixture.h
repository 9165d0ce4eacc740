// The fixture of the recency algorithms' tests: the algorithm object made in the test
// processor's pool with a recording logger, and started clusters of servers whose Bridge
// instances run on one local peer, torn down by the algorithm before the model builder frees them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algorithms/recency/recency_algorithm.h"
#include "balancer/algsupport/data/lb_lists.h"
#include "balancer/model/lb_opcodes.h"
#include "balancer/testsupport/lb_test_processor.h"

namespace hq::testing {

class RecencyTest : public LbModelTest {
 protected:
  void TearDown() override {
    for (Made& made : made_) {
      made.algorithm->clusterTeardown(ctx, made.cluster);
      made.algorithm->destroy();
    }
    for (LbListNode* list : lists_) lbalgListFree(&processor, list);
    LbModelTest::TearDown();
  }

  // An algorithm object as a module entry would make it.
  RecencyAlgorithm* algorithm(bool mostRecent) {
    RecencyAlgorithm* made = mostRecent ? static_cast<RecencyAlgorithm*>(lbPoolNew<LbMostRecentlyUsed>(&pool))
                                        : lbPoolNew<LbLeastRecentlyUsed>(&pool);
    made->processor = &processor;
    made->logger = &algorithmLogger;
    return made;
  }

  // A cluster run by a new algorithm, with one server per name ("EP<name>" Bridge endpoint, port
  // 8590 + its index) and its running instance on the local peer, and the cluster started (its
  // recency list built in that order) unless asked not to.
  RecencyCluster* cluster(bool mostRecent, const std::vector<std::u16string>& servers, bool started = true) {
    RecencyAlgorithm* algo = algorithm(mostRecent);
    std::u16string id = u"LS" + std::u16string(1, char16_t(u'1' + made_.size()));
    auto* built = static_cast<RecencyCluster*>(model().cluster(id, nullptr, LB_PEER_OBJECT_HATCHER, algo));
    made_.push_back({algo, built});
    LbMachine* machine = model().machine(u"h1", true);
    LbHost* host = model().host(u"HT" + id, u"Hatcher " + id, machine, 8561, true);
    std::vector<LbEndpoint*> endpoints;
    for (size_t i = 0; i < servers.size(); ++i) {
      LbServer* server = model().server(built, servers[i], host);
      server->defined = 1;
      endpoints.push_back(model().endpoint(server, u"EP" + servers[i], LB_ENDPOINT_BRIDGE, uint32_t(8590 + i)));
    }
    LbPeer* peer = model().peer(built, machine, host, true);
    for (LbEndpoint* endpoint : endpoints) model().instance(endpoint, peer, LB_INST_RUNNING);
    if (started) {
      EXPECT_EQ(algo->notify(built, nullptr, LB_OP_CLUSTERSTART, nullptr), HQ_OK);
    }
    return built;
  }

  static RecencyAlgorithm* algorithmOf(LbCluster* cluster) { return static_cast<RecencyAlgorithm*>(cluster->algorithm); }

  // The cluster's instance of the server named (its Bridge instance).
  static LbConnInst* instance(LbCluster* cluster, const std::u16string& server) {
    for (LbServer* s : cluster->servers)
      if (std::u16string(s->id->text(), s->id->units()) == server) return s->bridgeEndpoint->instances[0];
    ADD_FAILURE() << "no server";
    return nullptr;
  }
  static RecencyServer* server(LbCluster* cluster, const std::u16string& name) {
    return static_cast<RecencyServer*>(instance(cluster, name)->endpoint->server);
  }

  // The servers of the recency list from its head.
  static std::vector<std::u16string> order(const RecencyCluster* cluster) {
    std::vector<std::u16string> names;
    for (const RecencyNode* node = cluster->listHead; node; node = node->next) {
      const RuxString* id = node->instance->endpoint->server->id;
      names.emplace_back(id->text(), id->units());
    }
    return names;
  }

  // A candidate list of the named servers' instances, freed at the test's end.
  LbListNode* candidates(LbCluster* cluster, const std::vector<std::u16string>& servers) {
    LbListNode* list = nullptr;
    for (const std::u16string& name : servers) EXPECT_EQ(lbalgListAppend(&processor, instance(cluster, name), &list), HQ_OK);
    lists_.push_back(list);
    return list;
  }

  // The server name of the choice among the candidates; empty when there is none
  // (LB_E_NO_HOST_FOR_REQUEST).
  std::u16string choose(LbCluster* cluster, const std::vector<std::u16string>& among) {
    LbConnInst* chosen = nullptr;
    Status status = algorithmOf(cluster)->chooseConnInst(cluster, candidates(cluster, among), &chosen);
    if (status == LB_E_NO_HOST_FOR_REQUEST) {
      EXPECT_EQ(chosen, nullptr);
      return {};
    }
    EXPECT_EQ(status, HQ_OK);
    const RuxString* id = chosen->endpoint->server->id;
    return std::u16string(id->text(), id->units());
  }

  // The texts the algorithm logged at a level, in order.
  std::vector<std::u16string> logged(uint32_t level) const {
    std::vector<std::u16string> texts;
    for (const LogRecord& record : algorithmLogger.records)
      if (record.level == level) texts.push_back(record.text);
    return texts;
  }

  RecordingLogger algorithmLogger{LOG_ALL, lbRenderMessage};

 private:
  struct Made {
    RecencyAlgorithm* algorithm;
    LbCluster* cluster;
  };
  std::vector<Made> made_;
  std::vector<LbListNode*> lists_;
};

}  // namespace hq::testing
