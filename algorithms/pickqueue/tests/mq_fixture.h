// The fixture of the polling algorithm's tests: the algorithm object in the test processor's pool
// with a recording logger, polling clusters of one server per name (each with one instance on the
// local peer of machine "h1"), and in-process queue providers played under the module names
// hqqueuelocal and hqqueueclient, whose poll routine records what it sees and keeps to the
// routine's contract (started, sessions, wake-ups, leaving on a stop).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "algorithms/pickqueue/mq_algorithm.h"
#include "balancer/model/lb_opcodes.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/host_event.h"
#include "hq/kernel.h"
#include "runtime/options/typed_option.h"
#include "runtime/options/typed_value.h"

namespace hq::testing {

// A queue provider whose routine starts `sessions` sessions (as the count the processor would
// see), then sleeps on wakeupEvent, counting wake-ups, until it wakes with a stop.
class RecordingProvider final : public MqProvider {
 public:
  RecordingProvider() {
    name = "TEST PROVIDER";
    releaseEntry = [](ExtModuleHeader* self) { ++static_cast<RecordingProvider*>(self)->releases; };
  }
  Status getVersion(uint64_t* a, uint64_t* b, uint64_t* c) override { return *a = 7, *b = 1, *c = 1, HQ_OK; }
  Status getApiVersion(uint64_t* a, uint64_t* b, uint64_t* c) override { return *a = 1, *b = 0, *c = 1, HQ_OK; }
  void destroy() override {}
  MqPollRoutine getPollRoutine() override { return poll; }

  static Status poll(MqConnInst* instance) {
    auto* self = static_cast<RecordingProvider*>(instance->provider);
    self->runs.fetch_add(1);
    instance->sessionCount.add(self->sessions);
    instance->started.store(1);
    HostTask* task = hqKernel->hqTaskCurrent();
    for (;;) {
      task->hqTaskWait(1, &instance->wakeupEvent, nullptr, 1, -1);
      instance->wakeupEvent->hqEventReset();
      if (instance->pollStopRequested.load()) break;
      self->wakes.fetch_add(1);
    }
    self->stops.fetch_add(1);
    while (self->holdAtStop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return HQ_OK;
  }

  int64_t sessions = 0;
  std::atomic<bool> holdAtStop{false};  // the routine does not return until this is cleared
  std::atomic<int> runs{0}, wakes{0}, stops{0}, releases{0};
};

// A metadata entry of one value.
struct Entry {
  Entry(uint32_t id, int32_t number) {
    value.kind = HQ_TV_LONG;
    value.value.i32 = number;
    init(id);
  }
  Entry(uint32_t id, const char16_t* words) : text(words) {
    value.kind = HQ_TV_STRING;
    value.text = text.c_str();
    value.textLength = text.size();
    init(id);
  }
  static Entry flag(uint32_t id, bool on) {
    Entry entry(id, 0);
    entry.value.kind = HQ_TV_BOOLEAN;
    entry.value.value.boolean = on ? 1 : 0;
    return entry;
  }
  Entry(const Entry& other) : value(other.value), text(other.text) {
    if (value.text) value.text = text.c_str();
    init(other.entry.id);
  }
  void init(uint32_t id) {
    entry.id = id;
    entry.valueCount = 1;
    entry.values = &values;
  }
  TypedValue value{};
  std::u16string text;
  TypedValue* values = &value;
  TypedOption entry{};
};

class MqPollingTest : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    kernel.extensions[u"hqqueuelocal"] = &localProvider;
    kernel.extensions[u"hqqueueclient"] = &clientProvider;
  }
  void TearDown() override {
    releaseSessions();
    for (Made& made : made_)
      if (!made.tornDown) made.algorithm->clusterTeardown(ctx, made.cluster);
    // The process lists' entries are released through the clusters' algorithms.
    releaseProcessLists();
    for (Made& made : made_) made.algorithm->destroy();
    LbModelTest::TearDown();
  }

  // A polling cluster named `name` with one server per entry list, each server's instance on the
  // local peer (machine h1), the entries applied as the loader would.
  LbCluster* cluster(const std::u16string& name, const std::vector<std::vector<Entry>>& servers) {
    auto* algo = lbPoolNew<LbMessageQueuePolling>(&pool);
    algo->processor = &processor;
    algo->logger = &algorithmLogger;
    algo->flags = LBALG_PRESTART | LBALG_POLLING;
    std::u16string id = u"LS" + std::u16string(1, char16_t(u'1' + made_.size()));
    LbCluster* built = model().cluster(id, model().logicalServer(id, name), LB_PEER_OBJECT_HATCHER, algo);
    made_.push_back({algo, built, false});
    LbMachine* machine = model().machine(u"h1", true);
    LbHost* host = model().host(u"HT" + id, u"Hatcher " + id, machine, 8561, true);
    std::vector<LbEndpoint*> endpoints;
    for (size_t i = 0; i < servers.size(); ++i) {
      std::u16string serverId = u"Q" + std::u16string(1, char16_t(u'A' + i));
      LbServer* server = model().server(built, serverId, host);
      server->defined = 1;
      for (const Entry& entry : servers[i]) EXPECT_EQ(algo->setServerProperty(ctx, &entry.entry, server), HQ_OK);
      endpoints.push_back(model().endpoint(server, serverId, LB_ENDPOINT_BRIDGE, 0));
    }
    LbPeer* peer = model().peer(built, machine, host, true);
    for (LbEndpoint* endpoint : endpoints) model().instance(endpoint, peer, LB_INST_IDLE);
    return built;
  }

  static MqPollingAlgorithm* algorithmOf(LbCluster* cluster) {
    return static_cast<MqPollingAlgorithm*>(cluster->algorithm);
  }
  static MqConnInst* instance(LbCluster* cluster, int server) {
    return static_cast<MqConnInst*>(cluster->servers[server]->bridgeEndpoint->instances[0]);
  }
  static MqServer* server(LbCluster* cluster, int index) { return static_cast<MqServer*>(cluster->servers[index]); }

  // Tears the cluster down now (the fixture then leaves it).
  Status teardown(LbCluster* cluster) {
    for (Made& made : made_)
      if (made.cluster == cluster) made.tornDown = true;
    return algorithmOf(cluster)->clusterTeardown(ctx, cluster);
  }

  // A session of the instance as the processor would make it: a process instance under it.
  MqConnInst* session(MqConnInst* parent) {
    auto* made = static_cast<MqConnInst*>(algorithmOf(parent->endpoint->server->cluster)->allocConnInst());
    made->endpoint = parent->endpoint;
    made->peer = parent->peer;
    made->parent = parent;
    sessions_.push_back(made);
    return made;
  }

  // Polls the condition every millisecond for at most ten seconds.
  static bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 10000; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
  }

  // What the algorithm logged at the level, in order.
  std::vector<std::u16string> logged(uint32_t level) const {
    std::vector<std::u16string> texts;
    for (const LogRecord& record : algorithmLogger.records)
      if (record.level == level) texts.push_back(record.text);
    return texts;
  }

  void releaseSessions() {
    for (MqConnInst* made : sessions_) {
      made->endpoint->server->cluster->algorithm->releaseConnInst(made);
      lbPoolDelete<LbConnInst>(&pool, made);
    }
    sessions_.clear();
  }

  RecordingLogger algorithmLogger{LOG_ALL, lbRenderMessage};
  RecordingProvider localProvider, clientProvider;

 private:
  struct Made {
    MqPollingAlgorithm* algorithm;
    LbCluster* cluster;
    bool tornDown;
  };
  std::vector<Made> made_;
  std::vector<MqConnInst*> sessions_;
};

// Keyword ids of the queue settings.
inline constexpr uint32_t kKillWait = 77, kManager = 78, kQueue = 79, kMaximum = 80, kThreshold = 81,
                          kTransport = 82, kWait = 83, kHost = 94, kPort = 95, kMinimum = 102,
                          kServerInterface = 103, kPath = 109, kPublic = 110, kChannel = 112, kCipher = 113,
                          kKeyRep = 114, kJmsConnFac = 119, kJmsDest = 120, kJndiFactory = 121,
                          kJndiUrl = 122, kConnOpts = 123;

}  // namespace hq::testing
