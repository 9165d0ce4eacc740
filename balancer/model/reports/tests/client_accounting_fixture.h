// The client reports' tests: a running processor with its "ConnUUIDMap" and timer wake event, one
// cluster on a local peer whose algorithm records what it is told, a server with its Bridge
// instance, and launched servers registered under their UUIDs (process instances too).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/algsupport/connections/lb_uuid_map.h"
#include "balancer/model/lb_clock.h"
#include "balancer/model/records/lb_conn_insts.h"
#include "balancer/processor/counters/lb_counters.h"
#include "balancer/testsupport/lb_recording_algorithm.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/host_event.h"
#include "hq/host_lock.h"
#include "hq/host_map.h"
#include "runtime/guid/guid_text.h"

namespace hq::testing {

// Records what the client reports tell the algorithm.
class ToldAlgorithm final : public LbRecordingAlgorithm {
 public:
  using LbRecordingAlgorithm::LbRecordingAlgorithm;
  Status chooseConnInst(LbCluster* cluster, LbListNode* candidates, LbConnInst** chosen) override {
    *chosen = nullptr;
    return choose ? choose(cluster, candidates, chosen) : LB_E_NO_CHOOSER;
  }
  Status chooseConnInstByRequest(LbCluster* cluster, const LbRequestParams* request, LbListNode* candidates,
                                 LbConnInst** chosen) override {
    asked.push_back(request ? std::u16string(request->resource, request->resourceLength) : u"(none)");
    return chooseConnInst(cluster, candidates, chosen);
  }
  std::vector<std::u16string> asked;  // the resources of choices by request
  // The choice a placement gets; none: the algorithm has no chooser.
  std::function<Status(LbCluster*, LbListNode*, LbConnInst**)> choose;
};

class ClientAccountingTest : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    processor.state = LB_STATE_RUNNING;
    processor.connUuidMap = kernel.hqMapCreate(nullptr, &sink, "ConnUUIDMap");
    ASSERT_NE(processor.connUuidMap, nullptr);
    processor.connUuidMap->hqMapSetEntryDestroy(lbMapValueFree, nullptr);
    processor.timerWakeEvent = kernel.hqEventCreate(nullptr, &sink, "TimerWake");
    ASSERT_NE(processor.timerWakeEvent, nullptr);
    definition = model().logicalServer(u"LS1", u"Cluster One");
    cluster = model().cluster(u"LS1", definition, LB_PEER_OBJECT_HATCHER, &algorithm);
    for (LbCounterCell* cell : {&cluster->connectedClients, &cluster->successfulClients, &cluster->pendingClients,
                                &cluster->runningServers, &cluster->runningServersLocal, &cluster->waitingClients,
                                &cluster->waitingClientsLocal, &cluster->timedOutClientsLocal})
      cell->init();
    machine = model().machine(u"h1", true);
    LbHost* host = model().host(u"HT1", u"Hatcher 1", machine, 8561, true);
    server = model().server(cluster, u"S1", host);
    peer = model().peer(cluster, machine, host, true);
    bridge = withMaps(model().instance(model().endpoint(server, u"EP1", LB_ENDPOINT_BRIDGE, 8591), peer,
                                       LB_INST_RUNNING));
  }
  void TearDown() override {
    // Process instances go with their parents' lists, before the builder frees the parents.
    for (LbConnInst* instance : withLists) {
      instance->processInstances->release();
      instance->ignoredClients->release();
    }
    processor.connUuidMap->release();
    processor.timerWakeEvent->release();
    LbModelTest::TearDown();
  }

  // The instance gets the lists the model's constructor gives it.
  LbConnInst* withMaps(LbConnInst* instance) {
    instance->processInstances = kernel.hqMapCreate(nullptr, &sink, "Process Instance List");
    instance->processInstances->hqMapSetEntryDestroy(lbProcInstEntryFree, &processor);
    instance->ignoredClients = kernel.hqMapCreate(nullptr, &sink, "Ignored Clients List");
    withLists.push_back(instance);
    return instance;
  }
  // The server's MultiBridge instance on the local peer, made on first use.
  LbConnInst* multiBridge() {
    if (!multi)
      multi = withMaps(model().instance(model().endpoint(server, u"EP2", LB_ENDPOINT_MULTIBRIDGE, 8592), peer,
                                        LB_INST_RUNNING));
    return multi;
  }
  // The instance runs the launched server `n`, registered in "ConnUUIDMap".
  void launched(LbConnInst* instance, uint8_t n) {
    instance->uuid[0] = n;
    instance->uuid[15] = 0x5a;
    ASSERT_EQ(lbUuidMapInsert(&processor, instance), HQ_OK);
  }
  // A process instance under parent for launched server `n`, in its parent's list and registered.
  LbConnInst* process(LbConnInst* parent, uint8_t n) {
    auto* child = lbPoolNew<LbConnInst>(&pool);
    child->endpoint = parent->endpoint;
    child->peer = parent->peer;
    child->parent = parent;
    child->state = LB_INST_RUNNING;
    child->abandoned.init();
    child->uuid[0] = n;
    child->uuid[15] = 0x5a;
    char16_t text[kGuidTextLength];
    hqGuidToText16(reinterpret_cast<const Guid*>(child->uuid), text);
    child->id = model().string(std::u16string(parent->id->text(), parent->id->units()) + u"_#" +
                               std::u16string(text, kGuidTextLength));
    child->lock = kernel.hqLockCreate(nullptr, &sink, nullptr);
    Status status = HQ_OK;
    EXPECT_NE(parent->processInstances->hqMapInsert(0, 0, child, nullptr, text, sizeof(text), &status), nullptr);
    parent->processCount.add(1);
    EXPECT_EQ(lbUuidMapInsert(&processor, child), HQ_OK);
    return child;
  }
  bool registered(const uint8_t uuid[16]) {
    MapNode* node = lbUuidMapFind(&processor, uuid);
    lbUuidMapUnhold(&processor, node);
    return node != nullptr;
  }

  ToldAlgorithm algorithm{&processor};
  LogicalServerDef* definition = nullptr;
  LbCluster* cluster = nullptr;
  LbMachine* machine = nullptr;
  LbServer* server = nullptr;
  LbPeer* peer = nullptr;
  LbConnInst* bridge = nullptr;
  LbConnInst* multi = nullptr;
  std::vector<LbConnInst*> withLists;
};

}  // namespace hq::testing
