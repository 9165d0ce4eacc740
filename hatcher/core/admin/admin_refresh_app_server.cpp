// RefreshApplicationServer: one application server's definitions read again from the metadata
// server and the serving configuration brought in line with them, without a whole refresh. Only
// a configuration read from a metadata server has application servers to refresh by name.
#include "hatcher/core/admin/admin_refresh_app_server.h"

#include <mutex>

#include "hatcher/class/component.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/metadata/metadata_query.h"
#include "hatcher/core/admin/admin_call.h"
#include "hatcher/core/start/config_load.h"
#include "hatcher/core/hatcher_administration.h"
#include "hatcher/launch/children/child_rec.h"
#include "runtime/frame/log.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

// Refreshes of application servers change the configuration's shared arrays (logical servers,
// application servers, the cluster count) under the configuration lock held only shared, so two
// of them never run at once, whichever application servers they name.
std::mutex& refreshSerial() {
  static std::mutex serial;
  return serial;
}

// Step 2: the configuration lock, shared, not waited for. nullopt: held and current.
AppRefreshEnd holdConfiguration(AppRefresh& r) {
  HatcherState* state = r.state;
  const double generation = state->generation.load();
  bool held = state->configLock->hqLockAcquire(0, 0) == HQ_OK;
  if (!held || !state->config) {
    if (held) state->configLock->hqLockRelease();
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, SHTC_E_SRVUPDATE_51B);
    return shtcFailCall(r.ctx, SHTC_E_SRVUPDATE_51B);
  }
  if (state->generation.load() != generation) {
    if (hqLogGate(state->logger, LOG_INFO)) hqSinkPostMsg(state->sink, HQ_SEV_INFO, SHTC_E_SRVUPDATE_51B);
    state->configLock->hqLockRelease();
    return HQ_OK;
  }
  r.configHeld = true;
  r.config = state->config;
  return std::nullopt;
}

// Step 3: the application server of that name, held exclusively, and its definitions.
void holdApplicationServer(AppRefresh& r) {
  HatcherConfig* config = r.config;
  for (int32_t i = 0; i < config->appServerCount && !r.app; ++i) {
    AppServerRec* app = config->appServers[i];
    if (app->name && hqStrEqualNoCase16(app->name, app->nameLength, r.name.data(), r.name.size())) r.app = app;
  }
  if (!r.app) return;
  r.mode = r.shutdown ? SHTC_APPSERVER_REFRESHING_SHUTDOWN : SHTC_APPSERVER_REFRESHING;
  uint64_t idle = SHTC_APPSERVER_IDLE;
  r.app->mode.value.compare_exchange_strong(idle, r.mode);
  r.app->lock->hqLockAcquire(1, 1);
  for (int32_t l = 0; l < r.app->logicalServerCount; ++l) {
    LogicalServerDef* logical = r.app->logicalServers[l];
    r.existing.insert(r.existing.end(), logical->servers, logical->servers + logical->serverCount);
  }
  r.marks.assign(r.existing.size(), AppRefreshMark::kUnlisted);
}

// The names a query carries are checked before it is built.
Status checkNames(HatcherState* state, const std::u16string& requested) {
  if (state->hatcherName) {
    std::u16string_view own(state->hatcherName, size_t(state->hatcherNameLength));
    if (Status refused = shtcMetadataNameCheck(state, own)) return refused;
  }
  return shtcMetadataNameCheck(state, requested);
}

AppRefreshEnd steps(AppRefresh& r) {
  if (AppRefreshEnd end = holdConfiguration(r)) return end;
  holdApplicationServer(r);
  if (AppRefreshEnd end = shtcAppRefreshQuery(r)) return end;
  if (AppRefreshEnd end = shtcAppRefreshMatch(r)) return end;
  shtcAppRefreshRemove(r);
  if (AppRefreshEnd end = shtcAppRefreshBalance(r)) return end;
  return shtcAppRefreshListen(r);
}

// Step 16: whatever the ending, the refresh lets go of what it holds.
void finish(AppRefresh& r) {
  if (r.app) shtcAppRefreshLetGo(r);
  if (r.set) hqTypedOptionSetFree(r.config->pool, r.set);
  r.set = nullptr;
  if (r.configHeld) r.state->configLock->hqLockRelease();
  r.configHeld = false;
}

}  // namespace

void shtcAppRefreshLetGo(AppRefresh& r) {
  AppServerRec* app = r.app;
  r.app = nullptr;
  uint64_t inForce = r.mode;
  app->mode.value.compare_exchange_strong(inForce, SHTC_APPSERVER_IDLE);
  app->lock->hqLockRelease();
}

Status shtcAppRefreshFail(AppRefresh& r, Status code) { return shtcFailCall(r.ctx, code); }

void shtcAppRefreshAffect(AppRefresh& r, LogicalServerDef* logicalServer) {
  if (!logicalServer) return;
  for (LogicalServerDef* known : r.affected)
    if (known == logicalServer) return;
  r.affected.push_back(logicalServer);
}

void shtcAppRefreshEachChild(HatcherState* state, const std::function<void(ChildRec*)>& visit) {
  HostMap* table = state->launchedServers;
  MapNode* node = table->hqMapNext(HQ_MAP_HOLD, nullptr);
  while (node) {
    if (auto* child = static_cast<ChildRec*>(node->value)) visit(child);
    MapNode* next = table->hqMapNext(HQ_MAP_HOLD, node);
    table->hqMapUnhold(node);
    node = next;
  }
}

Status shtcRefreshApplicationServer(Component* component, CallCtx* ctx, RuxString* name, uint8_t shutdown) {
  HatcherState* state = component->state;
  if (state->sourceKind != SHTC_SOURCE_METADATA) return SHTC_RC_NOT_METADATA_SOURCE;
  AppRefresh r;
  r.state = state;
  r.ctx = ctx;
  r.shutdown = shutdown;
  if (name) r.name.assign(name->text(), name->units());
  if (Status refused = checkNames(state, r.name)) return shtcFailCall(ctx, refused);
  std::lock_guard serial(refreshSerial());
  AppRefreshEnd end = steps(r);
  finish(r);
  return end.value_or(HQ_OK);
}

}  // namespace hq
