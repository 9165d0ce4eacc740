// Leaving and destroying logical servers and application-server records.
#include "hatcher/config/logical_server_def.h"

#include "balancer/model/lb_server.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/config/statistics_items.h"
#include "hatcher/core/hatcher_state.h"
#include "runtime/frame/module_frame.h"

namespace hq {
namespace {

// Removes entry from a pool array of pointers, moving later entries down; true when it was there.
template <class Record>
bool removeEntry(Record** array, int32_t* count, const Record* entry) {
  for (int32_t i = 0; i < *count; ++i) {
    if (array[i] != entry) continue;
    for (int32_t j = i + 1; j < *count; ++j) array[j - 1] = array[j];
    array[--*count] = nullptr;
    return true;
  }
  return false;
}

HatcherState* publishedState() {
  HatcherState* state = nullptr;
  uint64_t size = sizeof state;
  if (!hqKernel) return nullptr;
  Status status = hqKernel->hqNamedValueGet(SHTC_STATE_NAME, SHTC_STATE_NAME_LENGTH, HQ_NV_POINTER,
                                            &state, &size);
  return status == HQ_OK ? state : nullptr;
}

void leaveAppServer(LogicalServerDef* logicalServer, HatcherConfig* noted) {
  AppServerRec* appServer = logicalServer->appServer;
  logicalServer->appServer = nullptr;
  if (!appServer) return;
  removeEntry(appServer->logicalServers, &appServer->logicalServerCount,
              const_cast<const LogicalServerDef*>(logicalServer));
  if (appServer->logicalServerCount > 0) return;
  if (noted && removeEntry(noted->appServers, &noted->appServerCount,
                           const_cast<const AppServerRec*>(appServer)) &&
      noted->appServerCount == 0)
    poolRelease(noted->pool, noted->appServers);
  if (appServer->destroy) appServer->destroy(appServer);
}

}  // namespace

bool shtcLogicalServerRemoveServer(LogicalServerDef* logicalServer, ServerDef* def) {
  return removeEntry(logicalServer->servers, &logicalServer->serverCount,
                     const_cast<const ServerDef*>(def));
}

bool shtcConfigRemoveLogicalServer(HatcherConfig* config, LogicalServerDef* logicalServer) {
  if (!removeEntry(config->logicalServers, &config->logicalServerCount,
                   const_cast<const LogicalServerDef*>(logicalServer)))
    return false;
  if (logicalServer->isLoadBalanced) --config->clusterCount;
  if (logicalServer->usesServerAccessSecurity) --config->sacsCount;
  return true;
}

Status shtcAppServerFree(AppServerRec* appServer) {
  MemPool* pool = appServer->pool;
  if (appServer->lock) appServer->lock->release();
  appServer->lock = nullptr;
  poolRelease(pool, appServer->name);
  poolRelease(pool, appServer->id);
  appServer->mode.value.store(SHTC_APPSERVER_IDLE);
  pool->hqPoolFree(appServer);
  return HQ_OK;
}

// Every pointer released here is cleared, so a second call (a logical server given up while the
// build still held it) finds nothing left to release.
Status shtcLogicalServerFree(LogicalServerDef* logicalServer) {
  HatcherState* state = publishedState();
  if (!state) return HQ_E_NOMEM;
  HatcherConfig* noted = state->startStatus == 0 ? state->config : nullptr;
  // The items go first: binding a call context is only needed when one is registered.
  Status status = shtcCountersRemoveLogicalServer(state, logicalServer);
  if (status != HQ_OK) return status;
  if (logicalServer->cluster) logicalServer->cluster->destroy();
  logicalServer->cluster = nullptr;
  leaveAppServer(logicalServer, noted);
  return HQ_OK;
}

}  // namespace hq
