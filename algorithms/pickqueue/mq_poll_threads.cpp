// The poll threads of a polling cluster: one "MQThread" per connection instance whose transport
// has a provider, held at the instance's startEvent until the cluster starts; the sessions' ends
// that wake them; and the stop handshake of the teardown (stop flag, start if never started,
// wake-up, then the wait for endEvent), bounded by the server's PollingKillTimeout and a margin.
#include <algorithm>
#include <cstdint>
#include <string>

#include "algorithms/pickqueue/mq_algorithm.h"
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/model/lb_opcodes.h"
#include "balancer/processor/counters/lb_counters.h"
#include "hq/host_event.h"
#include "hq/host_map.h"
#include "hq/host_task.h"
#include "hq/host_thread.h"
#include "hq/kernel.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"

namespace hq {
namespace {

HostTask* currentTask() {
  HostTask* task = hqKernel->hqTaskCurrent();
  return task ? task : hqKernel->defaultTask();
}

const char16_t* serverName(const MqConnInst* instance) {
  const LbText& name = mqServerOf(instance)->definition->name;
  return name.text ? name.text : u"";
}

// Loads the instance's provider and starts its thread, held at startEvent. A transport without a
// provider leaves the instance without a thread; a provider that cannot be had is an error.
void startPollThread(MqPollingAlgorithm* algorithm, MqConnInst* instance) {
  const char16_t* module = mqProviderModule(algorithm, instance);
  if (!module) return;
  LbProcessor* processor = algorithm->processor;
  const char16_t* transport = mqServerOf(instance)->settings.transportProtocol;
  auto* provider = static_cast<MqProvider*>(
      hqKernel->hqExtLoad(module, uint32_t(mqLength16(module)), processor->statusSink));
  if (!provider || !provider->getPollRoutine()) {
    HQ_LOG_TEXT(algorithm->logger, LOG_ERROR,
                "Server %s: the queue provider %s of transport %s cannot be loaded; the queue is not polled.",
                serverName(instance), module, transport);
    if (provider) provider->release();
    return;
  }
  instance->started.store(0);
  instance->pollStopRequested.store(0);
  instance->provider = provider;
  ThreadSpec spec;
  spec.routine = mqPollThread;
  spec.argument = instance;
  // The kernel posts a spec's startEvent as soon as the thread runs; the gate is the thread's own
  // wait (mqPollThread), so the instance's startEvent is not handed over.
  spec.endEvent = instance->endEvent;
  instance->pollThread = hqKernel->hqThreadCreate(&spec, processor->statusSink, "MQThread");
  if (instance->pollThread) return;
  HQ_LOG_TEXT(algorithm->logger, LOG_ERROR, "Server %s: no polling thread could be started; the queue is not polled.",
              serverName(instance));
  instance->provider = nullptr;
  provider->release();
}

// Lowers the count by one unless it is 0 already, in one atomic update.
void lowerSessions(LbCounterCell& count) {
  int64_t now = count.get();
  while (now > 0 && !count.value.compare_exchange_weak(now, now - 1)) {
  }
}

// The longest the teardown waits for the thread to end.
int32_t endWaitMs(const MqPollingAlgorithm* algorithm, const MqConnInst* instance) {
  int64_t kill = std::max<int64_t>(mqServerOf(instance)->settings.pollingKillTimeoutMs, 0);
  return int32_t(std::min<int64_t>(kill + std::max<int64_t>(algorithm->threadEndMarginMs, 0), INT32_MAX));
}

// Asks the thread to stop and waits for its end. False when it did not end in time: it may still
// read the instance, its server and its events, which are then kept.
bool stopPollThread(MqPollingAlgorithm* algorithm, MqConnInst* instance) {
  HQ_LOG_TEXT(algorithm->logger, LOG_TRACE, "Polling thread shutting down.");
  instance->pollStopRequested.store(1);
  if (!instance->startEvent->isPosted()) instance->startEvent->hqEventPost(0);
  instance->wakeupEvent->hqEventPost(0);
  int32_t waitMs = endWaitMs(algorithm, instance);
  if (currentTask()->hqTaskWait(1, &instance->endEvent, nullptr, 1, waitMs) != HQ_OK) {
    HQ_LOG_TEXT(algorithm->logger, LOG_ERROR,
                "Server %s: the polling thread did not end within %u seconds; its records are kept.",
                serverName(instance), uint32_t(waitMs / 1000));
    return false;
  }
  instance->pollThread->release();
  instance->pollThread = nullptr;
  instance->provider->release();
  instance->provider = nullptr;
  HQ_LOG_TEXT(algorithm->logger, LOG_TRACE, "Polling thread destroyed");
  return true;
}

void releaseEvents(MqConnInst* instance) {
  for (HostEvent** event : {&instance->startEvent, &instance->endEvent, &instance->wakeupEvent}) {
    if (*event) (*event)->release();
    *event = nullptr;
  }
  instance->sessionCount.clear();
}

// The sessions' process instances have events too, and the processor frees them only after the
// algorithm is gone; each is locked, as its own release would lock it.
void releaseSessionEvents(MqConnInst* instance) {
  HostMap* sessions = instance->processInstances;
  if (!sessions) return;
  for (MapNode* node = sessions->hqMapNext(HQ_MAP_HOLD, nullptr); node;) {
    MapNode* next = sessions->hqMapNext(HQ_MAP_HOLD, node);
    auto* session = static_cast<MqConnInst*>(node->value);
    if (lbalgConnInstLock(session, 1, 1, 0) == HQ_OK) {
      releaseEvents(session);
      lbalgConnInstUnlock(session, 0);
    }
    sessions->hqMapUnhold(node);
    node = next;
  }
}

}  // namespace

void mqPollThread(void* argument) {
  auto* instance = static_cast<MqConnInst*>(argument);
  HostEvent* start = instance->startEvent;
  if (currentTask()->hqTaskWait(1, &start, nullptr, 1, -1) != HQ_OK) return;
  // A teardown before the cluster ever started opens the gate only to end the thread: no session
  // is started for a cluster that is going.
  if (instance->pollStopRequested.load()) return;
  if (MqPollRoutine routine = instance->provider->getPollRoutine()) routine(instance);
}

Status MqPollingAlgorithm::clusterStart(LbCluster* cluster) {
  for (LbListNode* node = cluster->instances; node; node = node->next)
    startPollThread(this, static_cast<MqConnInst*>(node->value));
  return HQ_OK;
}

Status MqPollingAlgorithm::notify(LbCluster* cluster, LbConnInst* base, uint32_t code, const void* /*data*/) {
  if (code == LB_OP_CLUSTERSTART) {
    for (LbListNode* node = cluster->instances; node; node = node->next)
      if (HostEvent* start = static_cast<MqConnInst*>(node->value)->startEvent) start->hqEventPost(0);
    return HQ_OK;
  }
  if (code == LB_OP_SHUTDOWN && !base) {
    // The processor is stopping: each thread puts its stop messages and waits for its sessions
    // now, while their ends still reach this notify; the teardown then finds the threads gone.
    for (LbListNode* node = cluster->instances; node; node = node->next) {
      auto* instance = static_cast<MqConnInst*>(node->value);
      if (instance->pollThread && !instance->pollStopRequested.exchange(1)) stopPollThread(this, instance);
    }
    return HQ_OK;
  }
  if (code != LB_OP_CLEAR || !base) return HQ_OK;
  // A session is a process instance: its end is its parent's, whose thread started it.
  auto* instance = static_cast<MqConnInst*>(base->parent ? base->parent : base);
  if (instance->sessionCount.marker != LB_COUNTER_MARKER) return HQ_OK;
  lowerSessions(instance->sessionCount);
  if (instance->wakeupEvent) instance->wakeupEvent->hqEventPost(0);
  return HQ_OK;
}

Status MqPollingAlgorithm::clusterTeardown(CallCtx* ctx, LbCluster* cluster) {
  bool kept = false;
  for (LbListNode* node = cluster->instances; node; node = node->next) {
    auto* instance = static_cast<MqConnInst*>(node->value);
    if (instance->pollThread && !stopPollThread(this, instance)) {
      kept = true;
      continue;
    }
    releaseSessionEvents(instance);
    releaseEvents(instance);
  }
  for (LbServer* server : cluster->servers) {
    auto* mq = static_cast<MqServer*>(server);
    mqWithdrawSettings(processor, ctx, mq);
    // A thread still running reads the settings: they stay with the server then.
    if (!kept) mqFreeSettings(processor, mq);
  }
  return kept ? HQ_E_TIMEOUT : HQ_OK;
}

}  // namespace hq
