// lbProcessorDestroy: the stop when one is due, the clusters, the timer thread, the kernel objects
// and extensions, and last the pool with everything in it.
#include <atomic>

#include "balancer/model/records/lb_construction.h"
#include "balancer/model/records/lb_machines.h"
#include "balancer/model/records/lb_records.h"
#include "balancer/processor/lb_processor_impl.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/hqepdl.h"
#include "hq/hqeuri.h"
#include "hq/hqexml.h"
#include "hq/hqitcp.h"
#include "hq/host_event.h"
#include "hq/host_lock.h"
#include "hq/host_thread.h"
#include "hq/kernel.h"
#include "runtime/frame/log.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

// Stop's work when the processor is still running or stopping.
void stopIfDue(LbProcessorImpl* p) {
  if (!p->stateLock) return;
  if (p->stateLock->hqLockAcquire(0, 0) == HQ_OK) {
    bool stopped = p->state == LB_STATE_STOPPED;
    p->stateLock->hqLockRelease();
    if (stopped) return;
  }
  p->stateLock->hqLockAcquire(1, 1);
  std::atomic_ref<uint8_t>(p->stopRequested).store(1);
  HQ_LOG_TEXT(p->runtimeLogger, LOG_DEBUG, "Load Balancing Processor stopping.");
  if (p->state == LB_STATE_RUNNING) {
    p->stateLock->hqLockRelease();
    p->beginStop(nullptr);
    p->stateLock->hqLockAcquire(1, 1);
  }
  if (p->state == LB_STATE_STOPPING) p->stopStopping(nullptr);
  p->stateLock->hqLockRelease();
}

// False when a cluster was left standing: a thread of its algorithm may still read it.
bool destroyClusters(LbProcessorImpl* p) {
  bool freed = true;
  // The timer thread may still walk the clusters until it is ended below: the list changes under
  // the refresh lock held exclusively, as at a run-time add.
  HostLock* refresh = p->refreshLock;  // none when the create failed before it
  if (refresh) refresh->hqLockAcquire(1, 1);
  // Each destroy takes its cluster out of the array; the core's logical server then no longer
  // names it, since the core may free its definitions after the processor.
  while (p->clusters.count > 0) {
    LbCluster* cluster = p->clusters[p->clusters.count - 1];
    if (cluster->definition && cluster->definition->cluster == cluster)
      cluster->definition->cluster = nullptr;
    int32_t before = p->clusters.count;
    cluster->destroy();
    if (p->clusters.count != before) continue;
    p->clusters.remove(cluster);
    freed = freed && !cluster->algorithm;
  }
  p->clusters.free(p->pool);
  lbProcessorNoteClusters(p);
  if (refresh) refresh->hqLockRelease();
  HQ_LOG_TEXT(p->runtimeLogger, LOG_TRACE, "Load Balancing clusters destroyed.");
  return freed;
}

// False when the thread did not end within the bound: it may still read the record.
bool endTimerThread(LbProcessorImpl* p) {
  if (!p->timerThread) return true;
  HQ_LOG_TEXT(p->runtimeLogger, LOG_TRACE, "Load Balancing Timer thread shutting down.");
  p->timerWakeEvent->hqEventPost(0);
  if (p->timerThread->join(LB_TIMER_END_WAIT_MS) != HQ_OK) {
    HQ_LOG_TEXT(p->runtimeLogger, LOG_ERROR,
                "Load Balancing Timer thread did not end within %u seconds; the processor's memory "
                "is kept.",
                uint32_t(LB_TIMER_END_WAIT_MS / 1000));
    return false;
  }
  p->timerThread->release();
  p->timerThread = nullptr;
  HQ_LOG_TEXT(p->runtimeLogger, LOG_TRACE, "Load Balancing Timer thread destroyed.");
  return true;
}

void freeIdentity(LbProcessorImpl* p) {
  if (!p->loadBalanceId) return;
  RuxFactoryCell cell{p->sessionFactory, p->pool};
  BoundCallCtx ctx(&cell);
  if (ctx.status() == HQ_OK) lbRuxStringFree(ctx.get(), &p->loadBalanceId);
}

template <typename T>
void releaseObject(T*& object) {
  if (object) object->release();
  object = nullptr;
}

}  // namespace

void LbProcessorImpl::destroy() {
  std::atomic_ref<uint8_t>(destroying).store(1);
  stopIfDue(this);
  bool clustersFreed = destroyClusters(this);
  releaseAdminObject(statusSink);  // held still when the start failed
  freeIdentity(this);
  bool ended = endTimerThread(this);
  if (ended) {
    releaseObject(timerWakeEvent);
    releaseObject(timerDoneEvent);
  }
  releaseObject(stampLock);
  releaseObject(refreshLock);
  releaseObject(stateLock);
  releaseObject(uri);
  releaseObject(xml);
  releaseObject(tcp);
  releaseObject(puddleExt);
  for (LbMachine* machine : machines) lbMachineDestroy(machine);
  machines.free(pool);
  HQ_LOG_MSG(runtimeLogger, LOG_INFO, LB_MSG_PROCESSOR_DESTROYED);
  if (handleRegistered) kernel->hqNamedValueRemove(u"LBPROCESSOR.HANDLE", 18);
  if (!ended) return;
  if (!clustersFreed) {
    HQ_LOG_TEXT(runtimeLogger, LOG_ERROR,
                "A cluster was left standing by a thread of its algorithm; the processor's memory is kept.");
    return;
  }
  // The texts (repository, ids, aliases) and every record left go with the pool.
  MemPool* own = pool;
  this->~LbProcessorImpl();
  own->hqPoolDestroy();
}

}  // namespace hq
