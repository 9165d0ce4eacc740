// The fixture of the grid algorithm's tests: algorithm objects made as the module entry makes them,
// on the grid double, with a recording logger; clusters of one server whose Bridge instance runs
// on one peer per host (each host its own machine, with the grid's per-machine record), started
// through the algorithm and torn down by it before the model builder frees them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "algorithms/pickgrid/grid_choice.h"
#include "balancer/algsupport/data/lb_alias_data.h"
#include "balancer/algsupport/data/lb_lists.h"
#include "balancer/model/loading/lb_keyword_ids.h"
#include "balancer/model/lb_opcodes.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/server_def.h"
#include "runtime/options/typed_option.h"
#include "runtime/testsupport/grid_double.h"

namespace hq::testing {

// How a test cluster is configured.
struct GridSetup {
  bool gridLaunch = true;
  bool pooled = false;
  bool userAffinity = false;
  bool children = false;  // the cluster has a child peer
  // The hosts from this index on are grid nodes (grid peers); those before are hatchers' machines.
  size_t firstGridNode = SIZE_MAX;
};

// A grid instance's four counters, set or read at once.
struct GridCounters {
  uint32_t starting, inuse, avail, ready;
  bool operator==(const GridCounters&) const = default;
};
inline void setCounters(GridConnInst* instance, const GridCounters& c) {
  instance->starting = c.starting;
  instance->inuse = c.inuse;
  instance->avail = c.avail;
  instance->ready = c.ready;
}
inline GridCounters countersOf(const GridConnInst* instance) {
  return {instance->starting.load(), instance->inuse.load(), instance->avail.load(), instance->ready.load()};
}
inline void PrintTo(const GridCounters& c, std::ostream* out) {
  *out << "starting " << c.starting << " inuse " << c.inuse << " avail " << c.avail << " ready " << c.ready;
}

class GridTest : public LbModelTest {
 protected:
  void TearDown() override {
    for (Made& made : made_) {
      if (made.algorithm) {
        made.algorithm->clusterTeardown(ctx, made.cluster);
        made.algorithm->destroy();
      }
    }
    for (LbListNode* list : lists_) lbalgListFree(&processor, list);
    for (LbMachine* machine : processor.machines) {
      for (uint64_t i = 0; i < machine->aliasDataCount; ++i) machine->aliasData[i]->destroy(machine->aliasData[i]);
      if (machine->aliasData) pool.hqPoolFree(machine->aliasData);
      machine->aliasData = nullptr;
      machine->aliasDataCount = 0;
    }
    EXPECT_EQ(grid.outstanding(), 0);
    LbModelTest::TearDown();
  }

  // An algorithm object as the module entry makes it.
  GridAlgorithm* algorithm() {
    auto* made = lbPoolNew<GridAlgorithm>(&pool);
    made->processor = &processor;
    made->logger = &algorithmLogger;
    made->flags = LBALG_SERVER_DATA | LBALG_ALIAS_DATA | LBALG_CHOOSE_BY_REQUEST;
    std::copy_n("GRID", 4, made->algorithmTag);
    made->gridExtension = &grid;
    return made;
  }

  // The machine of the name, made once for the whole test with the grid's record.
  LbMachine* machine(const std::u16string& name, GridAlgorithm* algorithm) {
    for (LbMachine* known : processor.machines)
      if (std::u16string(known->name.text, known->name.length) == name) {
        EXPECT_EQ(lbalgAddHostAliasRecord(known, algorithm), HQ_OK);
        return known;
      }
    LbMachine* made = model().machine(name, false);
    EXPECT_EQ(lbalgAddHostAliasRecord(made, algorithm), HQ_OK);
    return made;
  }

  // A cluster run by a new algorithm: one server "S1" (LBMaxServers maxServers when not negative),
  // its Bridge instance on a peer per host, all running; the first host's peer is the local one,
  // the others hold an interface. Set up and started as the loader does, LSFTimeout given when
  // not 0.
  GridCluster* cluster(const std::vector<std::u16string>& hosts, const GridSetup& setup = {},
                       int32_t maxServers = -1, int32_t lsfTimeout = 0) {
    GridAlgorithm* algo = algorithm();
    const std::u16string id = u"LS" + std::u16string(1, char16_t(u'1' + made_.size()));
    LogicalServerDef* logical = model().logicalServer(id, u"Grid " + id);
    logical->gridLaunch = setup.gridLaunch;
    logical->pooled = setup.pooled;
    logical->appServer = &appServers_.emplace_back();
    logical->appServer->name = appName_.data();
    logical->appServer->nameLength = appName_.size();
    ServerDef* def = model().serverDef(logical, u"S1", u"Server 1");
    def->userAffinity = setup.userAffinity;
    auto* built = static_cast<GridCluster*>(model().cluster(id, logical, LB_PEER_OBJECT_HATCHER, algo));
    made_.push_back({algo, built});
    LbServer* server = model().server(built, u"S1");
    LbEndpoint* endpoint = model().endpoint(server, u"EP1", LB_ENDPOINT_BRIDGE, 8590);
    for (size_t i = 0; i < hosts.size(); ++i) {
      LbMachine* m = machine(hosts[i], algo);
      LbHost* host = model().host(u"HT" + id + hosts[i], u"Hatcher " + hosts[i], m, 0, i == 0);
      LbPeer* peer = model().peer(built, m, host, i == 0);
      peer->grid = i >= setup.firstGridNode;
      if (i != 0) peer->remote = reinterpret_cast<RuxInterface*>(&remoteMark_);
      model().instance(endpoint, peer, LB_INST_RUNNING);
    }
    if (setup.children) built->children.append(&pool, built->peers[built->peers.count - 1]);
    if (lsfTimeout) {
      EXPECT_EQ(algo->setClusterProperty(ctx, option(GRID_KEY_LSF_TIMEOUT, lsfTimeout), built), HQ_OK);
    }
    if (maxServers >= 0) {
      EXPECT_EQ(algo->setServerProperty(ctx, option(LB_KEY_LB_MAX_SERVERS, maxServers), server), HQ_OK);
    }
    EXPECT_EQ(algo->clusterStart(built), HQ_OK);
    return built;
  }

  // Lets the cluster go before the fixture's end, as the processor's teardown does.
  void tearDown(LbCluster* cluster) {
    for (Made& made : made_)
      if (made.cluster == cluster && made.algorithm) {
        made.algorithm->clusterTeardown(ctx, cluster);
        made.algorithm->destroy();
        made.algorithm = nullptr;
        cluster->algorithm = nullptr;
      }
  }

  // A property entry with one integer value.
  const TypedOption* option(uint32_t id, int32_t value) {
    auto& held = options_.emplace_back();
    held.value.kind = HQ_TV_LONG;
    held.value.value.i32 = value;
    held.pointer = &held.value;
    held.option.id = id;
    held.option.valueCount = 1;
    held.option.values = &held.pointer;
    return &held.option;
  }

  static GridAlgorithm* algorithmOf(LbCluster* cluster) { return static_cast<GridAlgorithm*>(cluster->algorithm); }

  // The cluster's instance on the host.
  static GridConnInst* instance(LbCluster* cluster, const std::u16string& host) {
    for (LbListNode* node = cluster->instances; node; node = node->next) {
      auto* candidate = static_cast<GridConnInst*>(node->value);
      if (gridHostOf(candidate) == host) return candidate;
    }
    ADD_FAILURE() << "no instance on that host";
    return nullptr;
  }

  // Every instance of the cluster as candidates, freed at the test's end.
  LbListNode* candidates(LbCluster* cluster) {
    LbListNode* list = nullptr;
    for (LbListNode* node = cluster->instances; node; node = node->next)
      EXPECT_EQ(lbalgListAppend(&processor, node->value, &list), HQ_OK);
    lists_.push_back(list);
    return list;
  }

  // The host of the choice for the request (a user text, or none); empty when there is none
  // (LB_E_NO_HOST_FOR_REQUEST).
  std::u16string choose(LbCluster* cluster, const std::u16string& user = {}) {
    LbConnInst* chosen = nullptr;
    LbRequestParams request{user.data(), uint32_t(user.size())};
    Status status = user.empty() ? algorithmOf(cluster)->chooseConnInst(cluster, candidates(cluster), &chosen)
                                 : algorithmOf(cluster)->chooseConnInstByRequest(cluster, &request,
                                                                                 candidates(cluster), &chosen);
    if (status == LB_E_NO_HOST_FOR_REQUEST) {
      EXPECT_EQ(chosen, nullptr);
      return {};
    }
    EXPECT_EQ(status, HQ_OK);
    return chosen ? std::u16string(gridHostOf(chosen)) : std::u16string(u"?");
  }

  // The users the grid clusters map to the machine.
  int64_t users(const std::u16string& host) {
    for (LbMachine* m : processor.machines)
      if (std::u16string(m->name.text, m->name.length) == host)
        return static_cast<GridAliasData*>(m->aliasData[0])->userCount.load();
    ADD_FAILURE() << "no machine";
    return -1;
  }

  // Whether a line at the level was logged whose text starts with the prefix.
  bool logged(uint32_t level, const std::u16string& prefix) const {
    for (const LogRecord& record : algorithmLogger.records)
      if (record.level == level && record.text.rfind(prefix, 0) == 0) return true;
    return false;
  }
  std::vector<std::u16string> loggedTexts(uint32_t level) const {
    std::vector<std::u16string> texts;
    for (const LogRecord& record : algorithmLogger.records)
      if (record.level == level) texts.push_back(record.text);
    return texts;
  }

  GridDouble grid;
  RecordingLogger algorithmLogger{LOG_ALL, lbRenderMessage};

 private:
  struct Made {
    GridAlgorithm* algorithm;
    LbCluster* cluster;
  };
  struct HeldOption {
    TypedValue value{};
    TypedValue* pointer = nullptr;
    TypedOption option{};
  };
  std::vector<Made> made_;
  std::vector<LbListNode*> lists_;
  std::deque<HeldOption> options_;
  std::deque<AppServerRec> appServers_;
  std::u16string appName_ = u"GridApp";
  int remoteMark_ = 0;
};

}  // namespace hq::testing
