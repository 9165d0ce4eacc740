// A parent hatcher's model for the peer messages it applies: cluster LS1 (a recording algorithm)
// with the local peer HT1 on h1 and the remote peers HT2 on h2 and HT3 on h3, one Bridge server
// SV1 with an instance on each, the remote ones REMOTE. Messages are parsed records made here, so
// the handler is seen apart from the parser; the work it queues is held, not run.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "balancer/algsupport/peers/lb_peer_messages.h"
#include "balancer/model/records/lb_conn_insts.h"
#include "balancer/processor/counters/lb_counters.h"
#include "balancer/processor/peers/lb_peer_update.h"
#include "balancer/processor/timers/lb_work_items.h"
#include "balancer/testsupport/lb_recording_algorithm.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "hq/host_map.h"
#include "hq/hqepdl.h"
#include "hq/hqexml.h"
#include "hq/mem_pool.h"
#include "runtime/testsupport/server_runtime_stub.h"

namespace hq::testing {

// A pool that keeps what it is given; the test frees it.
class HeldWork final : public WorkerPool {
 public:
  void release() override {}
  Status queue(void* item, uint64_t, uint64_t, StatusSink*) override {
    std::lock_guard hold(mutex);
    items.push_back(static_cast<LbWorkItem*>(item));
    return HQ_OK;
  }
  Status shutdown(uint64_t, uint64_t, uint64_t) override { return HQ_OK; }

  std::mutex mutex;
  std::vector<LbWorkItem*> items;
};

// The server runtime as the host-name update reaches it: the renames it was asked for.
class RenameRecorder final : public ServerRuntimeStub {
 public:
  Status renameHost(const char16_t* name, uint32_t length, const char16_t* old, uint32_t oldLength) override {
    renames.push_back(std::u16string(old, oldLength) + u"->" + std::u16string(name, length));
    return HQ_OK;
  }
  std::vector<std::u16string> renames;
};

class PeerUpdateTest : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    processor.state = LB_STATE_RUNNING;
    processor.puddle = &work;
    processor.xml = static_cast<HqXml*>(kernel.hqExtLoad(u"hqexml", 6, &sink));
    ASSERT_NE(processor.xml, nullptr);
    kernel.extensions[u"hqruxpeb"] = &runtime;
    cluster = model().cluster(u"LS1", nullptr, LB_PEER_OBJECT_HATCHER, &algorithm);
    h1 = model().machine(u"h1", true);
    h2 = model().machine(u"h2");
    h3 = model().machine(u"h3");
    LbHost* ht1 = model().host(u"HT1", u"Hatcher 1", h1, 0, true);
    LbHost* ht2 = model().host(u"HT2", u"Hatcher 2", h2);
    LbHost* ht3 = model().host(u"HT3", u"Hatcher 3", h3);
    server = model().server(cluster, u"SV1", ht1);
    endpoint = model().endpoint(server, u"EP1", LB_ENDPOINT_BRIDGE, 8591);
    local = model().peer(cluster, h1, ht1, true);
    p2 = model().peer(cluster, h2, ht2);
    p3 = model().peer(cluster, h3, ht3);
    mine = model().instance(endpoint, local);
    i2 = model().instance(endpoint, p2, LB_INST_REMOTE);
    i3 = model().instance(endpoint, p3, LB_INST_REMOTE);
  }
  void TearDown() override {
    dropWork();
    releaseProcessLists();
    processor.puddle = nullptr;
    if (processor.xml) processor.xml->release();
    processor.xml = nullptr;
    LbModelTest::TearDown();
  }

  // The kinds of the work queued since the last look, freed.
  std::vector<uint32_t> takeWork() {
    std::vector<uint32_t> kinds;
    for (LbWorkItem* item : work.items) kinds.push_back(item->kind);
    dropWork();
    return kinds;
  }
  void dropWork() {
    for (LbWorkItem* item : work.items) {
      if (item->message) ctx->ctxOps->freeString(ctx, 1, item->message);
      if (item->holder) item->holder->holds.add(-1);
      pool.hqPoolFree(item);
    }
    work.items.clear();
  }

  // The message's text as a sender writes it; data is what follows the Opcode element.
  static std::u16string text(const std::u16string& peer, const std::u16string& cluster,
                             const std::u16string& connId, uint32_t opcode, const std::u16string& data) {
    std::string n = std::to_string(opcode);
    return u"<?xml version=\"1.0\"?><Server><PeerID>" + peer + u"</PeerID><ClusterID>" + cluster +
           u"</ClusterID><ServerID>SV1</ServerID><ConnID>" + connId + u"</ConnID><Opcode>" +
           std::u16string(n.begin(), n.end()) + u"</Opcode>" + data + u"</Server>";
  }

  // A parsed message, as the parser leaves it.
  struct Sent {
    Sent(uint32_t op, std::u16string id) : opcode(op), connId(std::move(id)) {}
    Sent& withData(std::u16string element) {
      data = std::move(element);
      return *this;
    }
    Sent& from(std::u16string sender) {
      peer = std::move(sender);
      return *this;
    }
    Sent& inCluster(std::u16string id) {
      cluster = std::move(id);
      return *this;
    }
    Sent& withUuid(std::u16string text) {
      uuid = std::move(text);
      return *this;
    }
    Sent& withState(const PeerInstanceState* state) {
      instance = state;
      return *this;
    }

    uint32_t opcode;
    std::u16string connId;
    std::u16string data;  // the Data element of the text
    std::u16string peer = u"HT2_@h2";
    std::u16string cluster = u"LS1";
    std::u16string uuid;  // Data starting with UUID
    const PeerInstanceState* instance = nullptr;
  };
  // The parsed record and its text, made here and freed with the object.
  struct Made {
    Made(PeerUpdateTest& test, const Sent& sent) : ctx(test.ctx), uuid(sent.uuid) {
      message.processor = &test.processor;
      message.peerId = test.model().string(sent.peer);
      message.clusterId = test.model().string(sent.cluster);
      message.connId = test.model().string(sent.connId);
      message.opcode = sent.opcode;
      if (sent.instance) {
        message.dataKind = LB_DATA_INSTANCE;
        message.instance = const_cast<PeerInstanceState*>(sent.instance);
      }
      if (!uuid.empty()) message.uuidText = uuid.data();
      xml = test.model().string(text(sent.peer, sent.cluster, sent.connId, sent.opcode, sent.data));
    }
    ~Made() {
      for (RuxString* string : {message.peerId, message.clusterId, message.connId, xml})
        ctx->ctxOps->freeString(ctx, 1, string);
    }
    CallCtx* ctx;
    std::u16string uuid;
    PeerMessage message;
    RuxString* xml = nullptr;
  };
  Status apply(const Sent& sent, CallCtx* caller = nullptr) {
    Made made(*this, sent);
    return lbPeerUpdateApply(&processor, caller ? caller : ctx, &made.message, made.xml);
  }
  static std::u16string idOf(const LbConnInst* instance) {
    return std::u16string(instance->id->text(), instance->id->units());
  }
  std::vector<LbRecordingAlgorithm::Told> told() {
    std::lock_guard hold(algorithm.toldMutex);
    std::vector<LbRecordingAlgorithm::Told> all = algorithm.told;
    algorithm.told.clear();
    return all;
  }

  HeldWork work;
  RenameRecorder runtime;
  LbRecordingAlgorithm algorithm{&processor};
  LbCluster* cluster = nullptr;
  LbMachine* h1 = nullptr;
  LbMachine* h2 = nullptr;
  LbMachine* h3 = nullptr;
  LbServer* server = nullptr;
  LbEndpoint* endpoint = nullptr;
  LbPeer* local = nullptr;
  LbPeer* p2 = nullptr;
  LbPeer* p3 = nullptr;
  LbConnInst* mine = nullptr;
  LbConnInst* i2 = nullptr;
  LbConnInst* i3 = nullptr;
};

}  // namespace hq::testing
