// Start and teardown of the Server Hatcher.
#include "hatcher/core/start/hatcher_start.h"

#include "hatcher/class/component.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/statistics_items.h"
#include "hatcher/core/start/config_load.h"
#include "hatcher/core/hatcher_information.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/info/info_items.h"
#include "hatcher/core/start/host_identity.h"
#include "hatcher/core/start/host_name_update.h"
#include "hatcher/core/start/listen_port.h"
#include "hatcher/core/operator/operator_login.h"
#include "hatcher/core/activity/launched_servers.h"
#include "hatcher/core/bridge/bridge_entry.h"
#include "hatcher/core/bridge/reconnect_listen.h"
#include "hatcher/launch/children/child_rec.h"
#include "hatcher/launch/launch_service.h"
#include "hq/hqegrid.h"
#include "hq/hqels.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"
#include "runtime/rux/comp_ref_use.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

constexpr uint32_t kWorkQueueFlags = 0x80000000u;

constexpr PooledKind kPooledKinds[] = {
    {u"Zel Pooled Workspace", 20, u"620963EE-32BF-4128-BF5F-4B0DF8FF90EB", 36}};

Status readState(CallCtx* context, HatcherState** state) {
  uint64_t size = sizeof *state;
  Status status = hqKernel->hqNamedValueGet(SHTC_STATE_NAME, SHTC_STATE_NAME_LENGTH, HQ_NV_POINTER,
                                            state, &size);
  if (status == HQ_OK && !*state) status = HQ_E_VALUE_NOT_FOUND;
  if (status != HQ_OK) hqSinkPostMsg(context->sink, HQ_SEV_ERROR, status);
  return status;
}

void link(HatcherState* state, Component* component) {
  component->state = state;
  state->component = component;
  state->callbacks = HatcherCallbacks{shtcCbStopServer,     shtcCbLaunchOnPort,
                                      shtcCbIsPortActive,   shtcCbServerGone,
                                      shtcCbReconnectListen, shtcCbBeginStop,
                                      shtcCbServerInformation, state};
  state->compRef = component->compRef;
  state->compRef->useCount.fetch_add(1);
}

Status makeTables(HatcherState* state, CallCtx* context) {
  MapAttrs launched{0, 1, 1, 0x60000000u};
  state->launchedServers =
      state->kernel->hqMapCreate(&launched, context->sink, "Srvhatch launched servers");
  if (!state->launchedServers) {
    hqSinkPostMsg(state->sink, HQ_SEV_ERROR, SHTC_E_CHILD_LIST, u"children");
    return SHTC_E_CHILD_LIST;
  }
  state->launchedServers->hqMapSetAttr(0, 1);
  state->launchedServers->hqMapSetEntryDestroy(shtcChildTableDestroy, nullptr);
  MapAttrs children{0, 0, 2, 0x20000000u};
  state->childObjects =
      state->kernel->hqMapCreate(&children, context->sink, "Srvhatch child objects");
  return state->childObjects ? HQ_OK : HQ_E_NOMEM;
}

bool defined(const StatisticsItem& item) { return item.nameLength != 0; }

// Each run of adjacent defined items goes to the runtime in one call.
Status registerCounterItems(HatcherState* state, CallCtx* context) {
  if (!state->statistics) return HQ_OK;
  StatisticsItem* items = state->counterItems;
  constexpr uint32_t count = sizeof state->counterItems / sizeof state->counterItems[0];
  for (uint32_t first = 0; first < count;) {
    if (!defined(items[first])) {
      ++first;
      continue;
    }
    uint32_t end = first + 1;
    while (end < count && defined(items[end])) ++end;
    Status status = state->statistics->addItems(state->compRef, context, SHTC_CATEGORY_COUNTERS,
                                                SHTC_CATEGORY_COUNTERS_LENGTH, end - first, &items[first]);
    if (status != HQ_OK) return status;
    first = end;
  }
  return HQ_OK;
}

void removeCounterItems(HatcherState* state, CallCtx* context) {
  if (!state->statistics) return;
  for (const StatisticsItem& item : state->counterItems)
    if (defined(item))
      state->statistics->removeItem(state->compRef, context, SHTC_CATEGORY_COUNTERS,
                                    SHTC_CATEGORY_COUNTERS_LENGTH, item.name, item.nameLength);
}

// One of the hatcher's worker pools, at *pool, its items run by `routine` with the state.
Status makePool(HatcherState* state, uint32_t threads, WorkRoutine routine, uint32_t flags,
                const char* name, WorkerPool** pool) {
  WorkerPoolAttrs attrs;
  attrs.threadCount = threads;
  attrs.routine = routine;
  attrs.context = state;
  attrs.flags = flags;
  *pool = state->workerExtension->createPool(&attrs, state->sink, name);
  if (*pool) return HQ_OK;
  HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, HQ_E_NOMEM);
  return HQ_E_NOMEM;
}

Status makeWorkQueue(HatcherState* state) {
  state->workerExtension =
      static_cast<WorkerPoolService*>(state->kernel->hqExtLoad(u"hqepdl", 6, state->sink));
  if (!state->workerExtension) {
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, HQ_E_EXT_NOT_FOUND, 6, u"hqepdl");
    return HQ_E_EXT_NOT_FOUND;
  }
  return makePool(state, 1, shtcChildEndedWorker, kWorkQueueFlags, "Srvhatch ended servers",
                  &state->workQueue);
}

// Launches whose start waits hold a thread each until their server took its client (or the
// launch time-out): more at once wait in the pool's queue, their clients parked.
constexpr uint32_t kLaunchThreads = 32;

Status makeLaunchPool(HatcherState* state) {
  return makePool(state, kLaunchThreads, shtcBridgeLaunchWorker, 0, "Srvhatch launches",
                  &state->launchPool);
}

// The launches run aside end before the configuration goes: servers still starting are stopped,
// so none waits out its launch time-out.
void endLaunchPool(HatcherState* state) {
  if (!state->launchPool) return;
  shtcLaunchedServersStopStarting(state);
  state->launchPool->shutdown(0, 0, 0);
  state->launchPool->release();
  state->launchPool = nullptr;
}

Status firstLoad(HatcherState* state, CallCtx* context) {
  state->refreshGate->hqLockAcquire(1, 1);
  Status status = shtcConfigLoad(state, context);
  state->refreshGate->hqLockRelease();
  return status;
}

Status start(Component* component, CallCtx* context, HatcherState* state) {
  if (state->startStatus != 0) {
    hqSinkPostMsg(context->sink, HQ_SEV_ERROR, SHTC_E_START_HANDLE, state->startStatus, 0u);
    return SHTC_E_START_HANDLE;
  }
  link(state, component);
  Status status = shtcHostNamesCopy(state, context->sink, context->session);
  if (status == HQ_OK) status = shtcHostIdentityLog(state);
  if (status == HQ_OK) status = shtcHostNameUpdate(state, context);
  if (status == HQ_OK) status = makeTables(state, context);
  if (status == HQ_OK) status = registerCounterItems(state, context);
  if (status != HQ_OK) return status;
  if (state->statistics) state->statistics->setItemGate(state->compRef, shtcInfoItemGate());
  state->pooledKinds = kPooledKinds;
  state->pooledKindCount = 1;
  if ((status = makeWorkQueue(state)) != HQ_OK) return status;
  if ((status = makeLaunchPool(state)) != HQ_OK) return status;
  if ((status = shtcOperatorLoginStart(state)) != HQ_OK) return status;
  return firstLoad(state, context);
}

// A context has an error text once a failure was recorded in it.
bool hasError(const CallCtx* context) { return context->resultCode != HQ_OK; }

Status destroyConfig(HatcherState* state, CallCtx* context) {
  if (!state->config) return HQ_OK;
  Status status = state->config->destroy(state->config);
  if (status == HQ_OK) return HQ_OK;
  if (hasError(context)) return 1;
  context->resultCode = status;
  return context->callStatus->failCallStatus(context, status);
}

void releaseChildObjects(HatcherState* state, CallCtx* context) {
  HostMap* table = state->childObjects;
  if (!table) return;
  while (MapNode* node = table->hqMapFirst(nullptr)) {
    auto* ref = static_cast<CompRef*>(table->hqMapTakeOut(node));
    if (ref && ref->classObject) ref->classObject->finalRelease(context, ref);
  }
  table->release();
  state->childObjects = nullptr;
}

void dropCompRef(HatcherState* state) {
  if (!state->compRef) return;
  alignas(16) unsigned char storage[HQ_CALL_CTX_SIZE] = {};
  auto* context = reinterpret_cast<CallCtx*>(storage);
  if (hqRuxSessionBind(context, sizeof storage, nullptr) != HQ_OK) return;
  removeCounterItems(state, context);
  hqRuxDropCompRefUse(context, state->compRef);
  state->compRef = nullptr;
  hqRuxCtxEnd(context);
}

void releaseExtension(ExtModuleHeader*& extension) {
  if (!extension) return;
  extension->release();
  extension = nullptr;
}

template <class Extension>
void releaseExtension(Extension*& extension) {
  ExtModuleHeader* header = extension;
  releaseExtension(header);
  extension = nullptr;
}

Status teardown(Component* component, CallCtx* context, HatcherState* state) {
  // Nothing may run on the state once it is cleared: the login timers stop, then the listener
  // stops accepting and ends every connection, after the entries that run (an operator's refresh
  // among them) returned.
  shtcOperatorLoginStop(state);
  if (state->listener) state->listener->stopServing();
  endLaunchPool(state);
  shtcOperatorLoginFree(state);
  // The worker ends the children queued to it while their definitions and the table they are in
  // still stand (the servers the launch pool's end stopped among them); later exits are refused.
  // The queue object stays until hqels is gone: an exit reported on hqels's thread may still be
  // posting.
  if (state->workQueue) state->workQueue->shutdown(0, 0, 0);
  state->refreshGate->hqLockAcquire(1, 1);
  Status result = destroyConfig(state, context);
  component->state = nullptr;
  state->refreshGate->hqLockRelease();
  releaseChildObjects(state, context);
  shtcLaunchedServersStopStarting(state);
  if (state->launchedServers) state->launchedServers->release();
  state->launchedServers = nullptr;
  // Only now: a child's release reads the reference for its end event.
  dropCompRef(state);
  releaseExtension(state->launchExtension);
  releaseExtension(state->gridExtension);
  if (state->workQueue) state->workQueue->release();
  state->workQueue = nullptr;
  releaseExtension(state->workerExtension);
  releaseExtension(state->listener);
  releaseExtension(state->serverRuntime);
  releaseExtension(state->uriExtension);
  releaseExtension(state->metadataResults);
  return result;
}

}  // namespace

Status shtcHatcherConstruct(Component* component, CallCtx* context) {
  hqKernel->loggerService()->hqLoggerByNameEx(u"App.ServerHatcher", 17, context->sink);
  HatcherState* state = nullptr;
  Status status = readState(context, &state);
  if (status == HQ_OK) status = start(component, context, state);
  if (status == HQ_OK) return HQ_OK;
  context->resultCode = status;
  Status answer = context->callStatus->failCallStatus(context, status);
  if (answer != HQ_OK && component->state) teardown(component, context, state);
  return answer;
}

Status shtcHatcherDestruct(Component* component, CallCtx* context) {
  return teardown(component, context, component->state);
}

}  // namespace hq
