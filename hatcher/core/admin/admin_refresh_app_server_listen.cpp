// RefreshApplicationServer, steps 14 and 15: ports the refresh opened start listening, and a
// Server Hatcher left with nothing to serve stops, deferred.
#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/admin/admin_call.h"
#include "hatcher/core/admin/admin_refresh_app_server.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/config_load.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// The port list is read under its lock: definitions of other application servers (reconnect
// offers) may leave their ports meanwhile. A port that cannot start is no failure here.
bool startListeners(HatcherConfig* config) {
  bool serving = false;
  config->listenPortLock->hqLockAcquire(0, 1);
  shtcConfigListenersStart(config, false, &serving);
  config->listenPortLock->hqLockRelease();
  return serving;
}

}  // namespace

AppRefreshEnd shtcAppRefreshListen(AppRefresh& r) {
  if (startListeners(r.config) || r.config->queues) return std::nullopt;
  Logger* logger = r.state->logger;
  HQ_LOG_MSG_ERROR(logger, LOG_ERROR, SHTC_MSG_SRVUPDATE_34D);
  HQ_LOG_MSG(logger, LOG_ERROR, SHTC_MSG_SRVUPDATE_34D);
  shtcGenericAdminCall(r.state, r.ctx, [&](RuxServerAdminOps* admin, CompRef* ref) {
    return admin->deferredStopServer(ref, r.ctx, 0);
  });
  return shtcAppRefreshFail(r, SHTC_MSG_SRVUPDATE_34D);
}

}  // namespace hq
