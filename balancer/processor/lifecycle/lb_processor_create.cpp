// The module entry's work: the processor record in its own pool, and what it keeps from its entry
// to its destroy. A failure part-way releases what was made, the way destroy releases it.
#include <atomic>
#include <new>

#include "balancer/processor/lb_processor_impl.h"
#include "hq/hqepdl.h"
#include "hq/hqeuri.h"
#include "hq/hqexml.h"
#include "hq/hqitcp.h"
#include "hq/identity_service.h"
#include "hq/kernel.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

constexpr char16_t kHandleName[] = u"LBPROCESSOR.HANDLE";
constexpr uint32_t kHandleNameUnits = 18;

template <typename T>
T* loadExtension(HostKernel* kernel, const char16_t* name, StatusSink* sink) {
  return static_cast<T*>(kernel->hqExtLoad(name, 6, sink));
}

// Steps 3 to 11 of the entry; HQ_OK, or the failure, which is posted unless *post is cleared.
Status makeParts(LbProcessorImpl* p, StatusSink* sink, bool* post) {
  HostKernel* kernel = p->kernel;
  LoggerService* loggers = kernel->loggerService();
  if (!loggers) return HQ_E_NOMEM;
  p->initLogger = loggers->hqLoggerByName(u"Rux.LoadBalancing.Initialization", 32);
  p->runtimeLogger = loggers->hqLoggerByName(u"Rux.LoadBalancing.Runtime", 25);
  if (!p->initLogger || !p->runtimeLogger) return HQ_E_NOMEM;
  p->puddleExt = loadExtension<WorkerPoolService>(kernel, u"hqepdl", sink);
  p->tcp = loadExtension<TcpIpService>(kernel, u"hqitcp", sink);
  p->xml = loadExtension<HqXml>(kernel, u"hqexml", sink);
  if (!p->puddleExt || !p->tcp || !p->xml) return HQ_E_NOMEM;
  p->identity = kernel->identityService();
  if (!p->identity) return HQ_E_EXT_NOT_FOUND;
  uint8_t info[16] = {};
  if (p->identity->hqIdInfo(info, sink) != HQ_OK) {
    *post = false;
    return HQ_E_NOT_SUPPORTED;
  }
  // Bit 0 of the first word: the host cannot tell who calls. Every peer is then believed on its
  // word, which is worth a line.
  p->checkPeerIdentity = (info[0] & 1) ? 0 : 1;
  if (!p->checkPeerIdentity)
    HQ_LOG_TEXT(p->initLogger, LOG_WARN,
                "Load Balancing does not check the identity of its peers' callers: the host's "
                "identity service establishes none.");
  Status status = kernel->hqNamedValueSet(kHandleName, kHandleNameUnits, 4, HQ_NV_POINTER,
                                          static_cast<LbProcessor*>(p), 0, 0, 0);
  if (status != HQ_OK) return status;
  p->handleRegistered = true;
  EventAttrs eventAttrs;
  p->timerDoneEvent = kernel->hqEventCreate(&eventAttrs, sink, nullptr);
  if (!p->timerDoneEvent) return HQ_E_NOMEM;
  p->timerWakeEvent = kernel->hqEventCreate(&eventAttrs, sink, nullptr);
  if (!p->timerWakeEvent) return HQ_E_NOMEM;
  LockAttrs lockAttrs;
  lockAttrs.reserved[0] = 0x100;
  p->stateLock = kernel->hqLockCreate(&lockAttrs, sink, "LBStateLock");
  if (!p->stateLock) return HQ_E_NOMEM;
  p->refreshLock = kernel->hqLockCreate(&lockAttrs, sink, "LBRefreshLock");
  if (!p->refreshLock) return HQ_E_NOMEM;
  p->repairTimeout = lbProcessorReadRepairTimeout(kernel, p->runtimeLogger);
  ThreadSpec spec;
  spec.routine = lbTimerThread;
  spec.argument = static_cast<LbProcessor*>(p);
  spec.endEvent = p->timerDoneEvent;
  p->timerThread = kernel->hqThreadCreate(&spec, sink, "TimerThread");
  if (!p->timerThread) return HQ_E_NOMEM;
  HQ_LOG_TEXT(p->initLogger, LOG_TRACE, "Load Balancing Timer thread created.");
  p->stampLock = kernel->hqLockCreate(&lockAttrs, sink, "StampLock");
  if (!p->stampLock) return HQ_E_NOMEM;
  p->uri = static_cast<HqUri*>(kernel->hqExtLoad(u"hqeuri", 6, sink));
  if (!p->uri) return HQ_E_NOMEM;
  return HQ_OK;
}

}  // namespace

Status LbProcessorImpl::getVersion(uint64_t* version, uint64_t* release, uint64_t* modification) {
  *version = 7;
  *release = 1;
  *modification = 1;
  return HQ_OK;
}

Status LbProcessorImpl::getApiVersion(uint64_t* version, uint64_t* release, uint64_t* modification) {
  *version = 1;
  *release = 0;
  *modification = 0;
  return HQ_OK;
}

LbProcessor* lbProcessorCreate(ExtContext* context) {
  HostKernel* kernel = context->kernel;
  StatusSink* sink = context->sink;
  PoolAttrs attrs;
  MemPool* pool = kernel->hqPoolCreate(&attrs, sink, "LB Processor");
  LbProcessorImpl* processor = pool ? lbPoolNew<LbProcessorImpl>(pool) : nullptr;
  if (!processor) {
    if (pool) pool->hqPoolDestroy();
    if (sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_NOMEM);
    return nullptr;
  }
  processor->kernel = kernel;
  processor->pool = pool;
  processor->statusSink = kernel->statusSink();
  bool post = true;
  Status status = makeParts(processor, sink, &post);
  if (status != HQ_OK) {
    // The one status with an argument is the missing identity service's.
    if (sink && post) hqSinkPostMsg(sink, HQ_SEV_ERROR, status, 16, u"identity service");
    processor->destroy();
    return nullptr;
  }
  processor->state = LB_STATE_STOPPED;
  return processor;
}

}  // namespace hq
