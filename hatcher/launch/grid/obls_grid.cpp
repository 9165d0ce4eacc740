// The grid launch service: made once per grid definition of a configuration that has a port bank,
// with hqegrid loaded into the hatcher's state for its whole life, and its request release.
#include "hatcher/launch/grid/obls_grid.h"

#include <atomic>

#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/launch/services/shared_waiter.h"
#include "runtime/frame/log.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

constexpr char16_t kGridModule[] = u"hqegrid";
constexpr uint32_t kGridModuleLength = 7;

// Services made at once race for the first load; the loser gives its reference back.
Status loadGrid(HatcherState* state) {
  std::atomic_ref<GridExtension*> kept(state->gridExtension);
  if (kept.load()) return HQ_OK;
  auto* loaded = static_cast<GridExtension*>(state->kernel->hqExtLoad(kGridModule, kGridModuleLength, state->sink));
  if (!loaded) return HQ_E_EXT_NOT_FOUND;
  GridExtension* none = nullptr;
  if (!kept.compare_exchange_strong(none, loaded)) loaded->release();
  return HQ_OK;
}

}  // namespace

bool GridLaunchService::setUp() {
  HatcherState* state = config_->hatcher;
  LockAttrs attrs{};
  gridLock_ = state->kernel->hqLockCreate(&attrs, state->sink, "Grid Launch Services Lock");
  if (!gridLock_) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, HQ_E_NOMEM);
    return false;
  }
  if (def_->logicalServer && def_->logicalServer->appServer) {
    appServerName_ = def_->logicalServer->appServer->name;
    appServerNameLength_ = def_->logicalServer->appServer->nameLength;
  }
  if (loadGrid(state) != HQ_OK) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, HQ_E_EXT_NOT_FOUND, int(kGridModuleLength), kGridModule);
    return false;
  }
  // Asked without a client: only the grid's kind is kept.
  GridInfo info{};
  Status status = oblsGridQueryInfo(this, nullptr, &info);
  if (status != HQ_OK) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, status);
    return false;
  }
  zelGrid_ = info.kind && hqStrEqualNoCase16(info.kind, info.kindLength, u"Zel", 3);
  grid()->gridInfoFree(&info, 0);
  return true;
}

Status GridLaunchService::destroy() {
  if (gridLock_) gridLock_->release();
  return oblsPoolDelete(this, config_->pool);
}

GridExtension* GridLaunchService::grid() const {
  return std::atomic_ref<GridExtension*>(config_->hatcher->gridExtension).load();
}

Status GridLaunchService::prepareChild(CallCtx* ctx, const LaunchArgs* args, uint8_t key[16],
                                       StatusSink* sink, ChildRec** child) {
  switch (mode_) {
    case LaunchMode::kMultiUser: return oblsGridCreateChildMultiUser(this, ctx, args, key, sink, child);
    case LaunchMode::kPooled: return oblsGridCreateChildPooled(this, ctx, args, key, sink, child);
    default: return oblsGridCreateChild(this, ctx, args, key, sink, child);
  }
}

Status GridLaunchService::buildRequest(CallCtx* ctx, ChildRec* child, StatusSink* sink,
                                       LaunchRequest** request) {
  switch (mode_) {
    case LaunchMode::kMultiUser: return oblsGridCreateParmsMultiUser(this, ctx, child, sink, request);
    case LaunchMode::kPooled: return oblsGridCreateParmsPooled(this, ctx, child, sink, request);
    default: return oblsGridCreateParms(this, ctx, child, sink, request);
  }
}

Status GridLaunchService::start(LaunchRequest* request, StatusSink* sink) {
  auto* grid = static_cast<GridLaunchRequest*>(request);
  return mode_ == LaunchMode::kMultiUser ? oblsGridStartMultiUser(this, grid, sink)
                                         : oblsGridStart(this, grid, sink);
}

// oblsGridFreeParms. The start event is not the request's: the start takes it over from the child,
// and one that never started leaves it to the child's free.
Status GridLaunchService::freeRequest(LaunchRequest* request) {
  auto* grid = static_cast<GridLaunchRequest*>(request);
  MemPool* pool = config_->pool;
  poolRelease(pool, grid->user);
  poolRelease(pool, grid->jobDesc.arguments);
  poolRelease(pool, grid->jobDesc.hostList);
  poolRelease(pool, grid->jobEnvironment);
  shtcWaiterDrop(grid->handOver);
  pool->hqPoolFree(grid);
  return HQ_OK;
}

// oblsGridChildReportsHost: the server's Connect Back told its host; the start waits no longer,
// unless the job callback told it first.
Status GridLaunchService::childReportsHost(ChildRec* child) {
  HatcherState* state = config_->hatcher;
  HQ_LOG_TEXT(state->logger, LOG_DEBUG, "Grid child %u reports that it is running on host %.*s",
              child->childId, int(child->executionHostLength),
              child->executionHost ? child->executionHost : u"");
  if (HostEvent* event = static_cast<GridChildRec*>(child)->startEvent.exchange(nullptr))
    event->hqEventPost(HQ_OK);
  return HQ_OK;
}

LaunchService* oblsGridCreate(ServerDef* def, HatcherConfig* config) {
  Logger* logger = config->hatcher->logger;
  if (config->portBankCount == 0) {
    HQ_LOG_MSG(logger, LOG_ERROR, SHTC_MSG_GRID_UNAVAILABLE, int(def->nameLength), def->name,
               int(def->idLength), def->id);
    return nullptr;
  }
  auto* service =
      oblsPoolNew<GridLaunchService>(config, config, def, oblsChooseMode(def, config, false));
  if (!service) return nullptr;
  if (!service->setUp()) {
    service->destroy();
    return nullptr;
  }
  return service;
}

}  // namespace hq
