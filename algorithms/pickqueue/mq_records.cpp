// The records the polling algorithm hands the processor: the base cluster, the server with its
// queue settings, and the connection instance with its three thread events.
#include "algorithms/pickqueue/mq_algorithm.h"
#include "hq/host_event.h"
#include "hq/kernel.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"

namespace hq {
namespace {

// Each failure is logged and leaves no event behind.
bool makeEvents(LbProcessor* processor, Logger* logger, MqConnInst* instance) {
  EventAttrs attrs;
  HostEvent** events[] = {&instance->startEvent, &instance->endEvent, &instance->wakeupEvent};
  const char* names[] = {"ThreadStartEvent", "ThreadEndEvent", "ThreadWakeupEvent"};
  for (size_t i = 0; i < std::size(events); ++i) {
    *events[i] = hqKernel->hqEventCreate(&attrs, processor->statusSink, names[i]);
    if (*events[i]) continue;
    HQ_LOG_MSG(logger, LOG_ERROR, HQ_E_NOMEM);
    for (size_t j = 0; j < i; ++j) {
      (*events[j])->release();
      *events[j] = nullptr;
    }
    return false;
  }
  return true;
}

}  // namespace

LbCluster* MqPollingAlgorithm::allocCluster(CallCtx* /*ctx*/, StatusSink* /*sink*/, TypedOptionGroup* /*object*/) {
  LbCluster* cluster = lbDefaultClusterAlloc(this);
  if (!cluster) HQ_LOG_MSG(logger, LOG_ERROR, HQ_E_NOMEM);
  return cluster;
}

LbServer* MqPollingAlgorithm::allocServer() {
  auto* server = lbPoolNew<MqServer>(processor->pool);
  if (!server) HQ_LOG_MSG(logger, LOG_ERROR, HQ_E_NOMEM);
  return server;
}

LbConnInst* MqPollingAlgorithm::allocConnInst() {
  auto* instance = lbPoolNew<MqConnInst>(processor->pool);
  if (!instance) {
    HQ_LOG_MSG(logger, LOG_ERROR, HQ_E_NOMEM);
    return nullptr;
  }
  if (!makeEvents(processor, logger, instance)) {
    lbPoolDelete<LbConnInst>(processor->pool, instance);
    return nullptr;
  }
  HQ_LOG_TEXT(logger, LOG_TRACE,
              "svcMQConnInstAlloc: Created the connection instance 0x%p eThrStart=0x%p eThrEnd=0x%p eThrPoke=0x%p.",
              static_cast<void*>(instance), static_cast<void*>(instance->startEvent),
              static_cast<void*>(instance->endEvent), static_cast<void*>(instance->wakeupEvent));
  instance->sessionCount.init();
  return instance;
}

// The events of an instance whose cluster was torn down are gone already (the fields are null);
// those of a process instance, which never has a thread, go here. A thread that outlived the
// teardown still waits on its instance's events: they are kept.
Status MqPollingAlgorithm::releaseConnInst(LbConnInst* base) {
  auto* instance = static_cast<MqConnInst*>(base);
  if (instance->pollThread) return HQ_OK;
  HQ_LOG_TEXT(processor->runtimeLogger, LOG_TRACE,
              "svcMQConnInstRelease: Destroying events from inst 0x%p eThrStart=0x%p eThrEnd=0x%p eThrPoke=0x%p.",
              static_cast<void*>(instance), static_cast<void*>(instance->startEvent),
              static_cast<void*>(instance->endEvent), static_cast<void*>(instance->wakeupEvent));
  for (HostEvent** event : {&instance->startEvent, &instance->endEvent, &instance->wakeupEvent}) {
    if (*event) (*event)->release();
    *event = nullptr;
  }
  return HQ_OK;
}

}  // namespace hq
