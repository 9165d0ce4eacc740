#include "hatcher/launch/obls_grid.h"

#include "hatcher/core/hatcher_state.h"
#include "runtime/frame/log.h"

namespace hq {

bool GridLaunchService::start() {
  HatcherState* state = config_->hatcher;
  LockAttrs attrs{};
  gridLock_ = state->kernel->hqLockCreate(&attrs, state->sink, "Grid Launch Services Lock");
  return gridLock_ != nullptr;
}

LaunchService* oblsGridCreate(ServerDef* def, HatcherConfig* config) {
  auto* service =
      oblsPoolNew<GridLaunchService>(config, config, def, oblsChooseMode(def, config, false));
  if (!service) return nullptr;
  if (!service->start()) {
    HQ_LOG_MSG(config->hatcher->logger, LOG_ERROR, HQ_E_NOMEM);
    service->destroy();
    return nullptr;
  }
  return service;
}

}  // namespace hq
