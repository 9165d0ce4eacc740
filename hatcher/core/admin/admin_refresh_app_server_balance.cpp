// RefreshApplicationServer, steps 12 and 13: the configuration's post-load and counters, then load
// balancing brought in line with the refreshed logical servers (clusters added or updated, running
// servers registered again) and the grid logical servers read again.
#include <algorithm>

#include "balancer/model/lb_server.h"
#include "balancer/processor/lb_processor.h"
#include "hatcher/config/build/config_build.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/metadata/metadata_query.h"
#include "hatcher/config/statistics_items.h"
#include "hatcher/core/admin/admin_refresh_app_server.h"
#include "hatcher/core/start/config_load.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/launch/children/child_rec.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

bool anyBalanced(const HatcherConfig* config) {
  for (int32_t i = 0; i < config->logicalServerCount; ++i)
    if (config->logicalServers[i]->isLoadBalanced) return true;
  return false;
}

// Logical servers the refresh touched that are still part of the configuration (a definition
// removed since may have taken its logical server with it).
void keepConfigured(AppRefresh& r) {
  const HatcherConfig* config = r.config;
  std::erase_if(r.affected, [config](const LogicalServerDef* logical) {
    LogicalServerDef** end = config->logicalServers + config->logicalServerCount;
    return std::find(config->logicalServers, end, logical) == end;
  });
}

void releaseProcessor(AppRefresh& r) {
  LbProcessor* processor = r.config->processor;
  if (!processor) return;
  StatusSink* sink = r.state->sink;
  processor->lbProcessorBeginStop(sink);
  processor->lbProcessorStop(sink);
  processor->release();
  r.config->processor = nullptr;
}

// The record's mode goes to 2 before the first server is registered again, so that launches of
// the application server stop waiting for its lock; the lock is let go for the switch.
void switchToRegistering(AppRefresh& r) {
  if (r.mode == SHTC_APPSERVER_REFRESHING_SHUTDOWN) return;
  r.app->lock->hqLockRelease();
  uint64_t inForce = r.mode;
  r.app->mode.value.compare_exchange_strong(inForce, SHTC_APPSERVER_REFRESHING_SHUTDOWN);
  r.mode = SHTC_APPSERVER_REFRESHING_SHUTDOWN;
  r.app->lock->hqLockAcquire(1, 1);
}

// Running servers of the cluster's logical servers are registered with their members again.
void registerAgain(AppRefresh& r, const LogicalServerDef* logical) {
  if (!logical->cluster) return;
  const double generation = r.state->generation.load();
  shtcAppRefreshEachChild(r.state, [&](ChildRec* child) {
    ServerDef* def = child->serverDef;
    if (child->configGeneration != generation || !child->process || !def || !def->logicalServer ||
        def->logicalServer->cluster != logical->cluster)
      return;
    HQ_LOG_TEXT(r.state->logger, LOG_DEBUG, "Attempting to re-register child id %u (%.*s)", child->childId,
                int(child->serverNameLength), child->serverName ? child->serverName : u"");
    switchToRegistering(r);
    if (child->appServerRefresh) child->appServerRefresh(child);
    if (def->lbServer)
      def->lbServer->lbServerRegisterProcess(r.state->sink, child->serverUuid, child->port,
                                             int32_t(child->clientCount.load()));
  });
}

// A grid logical server learns the servers the metadata server added to it since.
void gridCheck(AppRefresh& r) {
  for (LogicalServerDef* logical : r.affected) {
    if (!logical->gridLaunch || shtcLogicalServerQuery(r.config, logical) == HQ_OK) continue;
    logical->usable = 0;
    HQ_LOG_TEXT(r.state->logger, LOG_DEBUG,
                "The cluster %.*s (%.*s) is configured to use grid launching services, but an error exists in "
                "the configuration.",
                int(logical->nameLength), logical->name ? logical->name : u"", int(logical->idLength),
                logical->id ? logical->id : u"");
  }
}

AppRefreshEnd updateClusters(AppRefresh& r) {
  for (LogicalServerDef* logical : r.affected) {
    Status status = HQ_OK;
    if (logical->cluster) status = logical->cluster->lbClusterCompleteUpdate(r.ctx);
    else if (logical->isLoadBalanced) status = r.config->processor->lbProcessorAddCluster(r.state->sink, logical);
    if (status != HQ_OK) return shtcAppRefreshFail(r, status);
    if (!r.shutdown) registerAgain(r, logical);
  }
  return std::nullopt;
}

// Step 13, with the application server's record still held.
AppRefreshEnd balance(AppRefresh& r) {
  keepConfigured(r);
  if (!anyBalanced(r.config)) {
    releaseProcessor(r);
    return std::nullopt;
  }
  if (!r.config->processor) {
    // The configuration lock stays held (shared): the configuration must not go while this
    // refresh still holds its records.
    if (Status status = shtcLbCheck(r.config, r.ctx)) return shtcAppRefreshFail(r, status);
    keepConfigured(r);
  } else if (AppRefreshEnd end = updateClusters(r)) {
    return end;
  }
  gridCheck(r);
  return std::nullopt;
}

}  // namespace

AppRefreshEnd shtcAppRefreshBalance(AppRefresh& r) {
  if (r.config->logicalServerCount) shtcConfigPostLoad(r.config);
  if (Status status = shtcCountersAddLogicalServer(r.config, r.ctx)) return shtcAppRefreshFail(r, status);
  if (!r.app) return std::nullopt;
  return balance(r);
}

}  // namespace hq
