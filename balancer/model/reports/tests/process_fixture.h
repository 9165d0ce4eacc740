// Tests of the reports of a server's processes: a running processor with its "ConnUUIDMap" and
// timer wake event, and a cluster on the local machine "m1" (a hatcher's peer or the server's own,
// a Bridge or a MultiBridge server) whose algorithm records what it is told.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/algsupport/connections/lb_uuid_map.h"
#include "balancer/model/lb_clock.h"
#include "balancer/model/records/lb_conn_insts.h"
#include "balancer/model/lb_opcodes.h"
#include "balancer/model/reports/lb_server_process.h"
#include "balancer/processor/counters/lb_counters.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/server_def.h"
#include "hq/host_event.h"
#include "hq/host_map.h"

namespace hq::testing {

// What the algorithm was told: the code, the instance and, for server data, the text.
struct Told {
  uint32_t code;
  const LbConnInst* instance;
  std::u16string text;
  bool operator==(const Told&) const = default;
};

class RecordingAlgorithm final : public LbAlgorithm {
 public:
  Status notify(LbCluster*, LbConnInst* instance, uint32_t code, const void* data) override {
    std::lock_guard<std::mutex> hold(mutex);
    std::u16string text;
    if (code == 7 && data) {
      const auto* string = static_cast<const RuxString*>(data);
      text.assign(string->text(), string->units());
    }
    told.push_back({code, instance, text});
    return notifyStatus;
  }
  Status formatServerData(CallCtx* ctx, const void* data, RuxString** text) override {
    *text = nullptr;
    const auto* record = static_cast<const LbServerData*>(data);
    formatted.push_back(record->value);
    if (formatStatus != HQ_OK) return formatStatus;
    std::u16string made = record->kind == LB_SERVER_DATA_RESOURCE
                              ? u"<Resource>" + std::u16string(record->resource, record->resourceLength) + u"</Resource>"
                              : u"<LaunchTime>" + std::u16string(1, char16_t(u'0' + int(record->value))) + u"</LaunchTime>";
    if (ctx->ctxOps->newString(ctx, 1, uint32_t(made.size()), text) != HQ_OK) return HQ_E_NOMEM;
    std::memcpy((*text)->text(), made.data(), made.size() * sizeof(char16_t));
    return HQ_OK;
  }

  std::mutex mutex;  // reports come from several threads at once
  std::vector<Told> told;
  std::vector<double> formatted;
  Status notifyStatus = HQ_OK;
  Status formatStatus = HQ_OK;
};

class ProcessReportTest : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    processor.state = LB_STATE_RUNNING;
    MapAttrs attrs;
    attrs.a = 1;
    attrs.c = 1;
    attrs.flags = 0x20000000;
    processor.connUuidMap = kernel.hqMapCreate(&attrs, &sink, "ConnUUIDMap");
    processor.connUuidMap->hqMapSetEntryDestroy(lbMapValueFree, nullptr);
    processor.timerWakeEvent = kernel.hqEventCreate(nullptr, &sink, nullptr);
    algorithm.processor = &processor;
    algorithm.flags = LBALG_SERVER_DATA;
    machine = model().machine(u"m1", true);
  }
  void TearDown() override {
    // The maps' entries go first: a process instance's release reaches its parent.
    for (LbConnInst* instance : made) {
      if (instance->processInstances) instance->processInstances->release();
      if (instance->ignoredClients) instance->ignoredClients->release();
      instance->processInstances = instance->ignoredClients = nullptr;
    }
    processor.connUuidMap->release();
    processor.timerWakeEvent->release();
    LbModelTest::TearDown();
  }

  // A cluster "C1" of one server "S1" on m1 with its Bridge endpoint (port 8591) and, for a
  // MultiBridge server, MultiBridge endpoints on the given ports; the local instances in `state`.
  void build(uint32_t peerObject = LB_PEER_OBJECT_HATCHER, std::vector<uint32_t> multiBridgePorts = {},
             uint32_t state = LB_INST_IDLE) {
    multiBridge.clear();
    cluster = model().cluster(u"C1", nullptr, peerObject, &algorithm);
    host = model().host(u"H1", u"Hatcher One", machine);
    server = model().server(cluster, u"S1", host);
    bridgeEndpoint = model().endpoint(server, u"S1.BR", LB_ENDPOINT_BRIDGE, 8591);
    for (uint32_t port : multiBridgePorts)
      multiBridge.push_back(model().endpoint(server, u"S1.MB" + std::u16string(1, char16_t(u'0' + multiBridge.size())),
                                             LB_ENDPOINT_MULTIBRIDGE, port));
    peer = peerObject == LB_PEER_OBJECT_HATCHER ? model().peer(cluster, machine, host, true)
                                                : model().peer(cluster, machine, server, true);
    bridge = addInstance(bridgeEndpoint, state);
    for (LbEndpoint* endpoint : multiBridge) addInstance(endpoint, state);
    for (auto* cell : {&cluster->runningServers, &cluster->runningServersLocal, &cluster->pendingClients,
                       &cluster->connectedClients, &cluster->successfulClients, &cluster->timedOutClients,
                       &cluster->timedOutClientsLocal})
      cell->init();
  }

  LbConnInst* addInstance(LbEndpoint* endpoint, uint32_t state) {
    LbConnInst* instance = model().instance(endpoint, peer, state);
    MapAttrs attrs;
    attrs.flags = 0x20000000;
    instance->processInstances = kernel.hqMapCreate(&attrs, &sink, "Process Instance List");
    instance->processInstances->hqMapSetEntryDestroy(lbProcInstEntryFree, &processor);
    instance->ignoredClients = kernel.hqMapCreate(nullptr, &sink, "Ignored Clients List");
    made.push_back(instance);
    return instance;
  }

  // The instance ConnUUIDMap holds for the key, or null.
  LbConnInst* registered(const uint8_t key[16]) {
    MapNode* node = lbUuidMapFind(&processor, key);
    LbConnInst* instance = lbUuidMapInstance(&processor, server, node);
    lbUuidMapUnhold(&processor, node);
    return instance;
  }
  // The process instances of the instance.
  std::vector<LbConnInst*> processes(LbConnInst* instance) {
    std::vector<LbConnInst*> out;
    for (MapNode* node = instance->processInstances->hqMapFirst(nullptr); node;
         node = instance->processInstances->hqMapFirst(node))
      out.push_back(static_cast<LbConnInst*>(node->value));
    return out;
  }
  // How many log records hold the text.
  int logged(std::u16string_view text) const {
    int count = 0;
    for (const LogRecord& record : runtimeLogger.records)
      if (record.text.find(text) != std::u16string::npos) ++count;
    return count;
  }
  std::vector<uint32_t> toldCodes() const {
    std::vector<uint32_t> codes;
    for (const Told& told : algorithm.told) codes.push_back(told.code);
    return codes;
  }

  RecordingAlgorithm algorithm;
  LbMachine* machine = nullptr;
  LbCluster* cluster = nullptr;
  LbHost* host = nullptr;
  LbServer* server = nullptr;
  LbEndpoint* bridgeEndpoint = nullptr;
  std::vector<LbEndpoint*> multiBridge;
  LbPeer* peer = nullptr;
  LbConnInst* bridge = nullptr;
  std::vector<LbConnInst*> made;
  const uint8_t key[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                           0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x01};
};

}  // namespace hq::testing
