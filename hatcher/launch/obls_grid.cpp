/*
 * Makes grid launch services and sends each stage of a launch to the free function that fits the
 * service's mode. The mode is fixed when the service is made, so the child, the request and the
 * start of one launch agree on it. A service is handed out only after setUp has made its lock;
 * when setUp fails the service is destroyed at once and the caller gets null.
 */
#include "hatcher/launch/obls_grid.h"

#include "hatcher/core/hatcher_state.h"
#include "runtime/frame/log.h"

namespace hq {

bool GridLaunchService::setUp() {
  HatcherState* state = config_->hatcher;
  LockAttrs attrs{};
  gridLock_ = state->kernel->hqLockCreate(&attrs, state->sink, "Grid Launch Services Lock");
  return gridLock_ != nullptr;
}

Status GridLaunchService::destroy() {
  // The lock is null when setUp could not make it, and destroy runs on that path too.
  if (gridLock_) gridLock_->release();
  return oblsPoolDelete(this, config_->pool);
}

GridExtension* GridLaunchService::grid() const { return config_->hatcher->gridExtension; }

Status GridLaunchService::prepareChild(CallCtx* ctx, const LaunchArgs* args, uint8_t key[16],
                                       StatusSink* sink, ChildRec** child) {
  // oblsGridCreate rules out delayed connections when it asks for the mode, so the default case
  // stands for kPlain.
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
  // The cast is unchecked, so the request must come from this service's own buildRequest. A pooled
  // launch has no start of its own and shares oblsGridStart with a plain one.
  auto* grid = static_cast<GridLaunchRequest*>(request);
  return mode_ == LaunchMode::kMultiUser ? oblsGridStartMultiUser(this, grid, sink)
                                         : oblsGridStart(this, grid, sink);
}

Status GridLaunchService::freeRequest(LaunchRequest*) { return HQ_E_NOT_SUPPORTED; }

Status GridLaunchService::childReportsHost(ChildRec*) { return HQ_OK; }

LaunchService* oblsGridCreate(ServerDef* def, HatcherConfig* config) {
  auto* service =
      oblsPoolNew<GridLaunchService>(config, config, def, oblsChooseMode(def, config, false));
  if (!service) return nullptr;
  if (!service->setUp()) {
    HQ_LOG_MSG(config->hatcher->logger, LOG_ERROR, HQ_E_NOMEM);
    service->destroy();
    return nullptr;
  }
  return service;
}

}  // namespace hq
