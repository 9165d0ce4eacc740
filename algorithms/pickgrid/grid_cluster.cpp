// The records the grid algorithm extends, the cluster's start (its grid session parameters and
// user map) and teardown (its kept host sessions closed too), the per-machine records, and the
// algorithm's end.
#include <atomic>

#include "algorithms/pickgrid/grid_choice.h"
#include "balancer/model/records/lb_construction.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/server_def.h"
#include "hq/host_map.h"
#include "hq/kernel.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"

namespace hq {
namespace {

void freeAliasData(LbAliasData* record) {
  auto* grid = static_cast<GridAliasData*>(record);
  lbPoolDelete(grid->machine->processor->pool, grid);
}

template <typename T>
T* allocRecord(GridAlgorithm* algorithm) {
  T* record = lbPoolNew<T>(algorithm->processor->pool);
  if (!record) HQ_LOG_MSG(algorithm->logger, LOG_ERROR, HQ_E_NOMEM);
  return record;
}

// The session parameters of every host query: what the grid read of the application server,
// bound by the cluster's LSFTimeout.
void fillSession(GridCluster* cluster) {
  const GridInfo& parsed = cluster->parsed;
  GridSessionRequest& session = cluster->session;
  session = gridSessionRequestOf(parsed);
  session.options = parsed.options;
  session.optionsLength = parsed.optionsLength;
  session.timeOutMilliseconds = cluster->lsfTimeoutMs;
}

}  // namespace

void markGridLaunched(GridAlgorithm* algorithm, GridCluster* cluster) {
  cluster->useGrid = 1;
  std::atomic_ref<uint32_t>(algorithm->flags).fetch_or(LBALG_GRID);
}

bool gridUserAffinity(const LbCluster* cluster) {
  const LogicalServerDef* logical = cluster->definition;
  return logical && logical->serverCount > 0 && logical->servers[0] && logical->servers[0]->userAffinity;
}

bool gridPooledLaunch(const LbCluster* cluster) {
  const LogicalServerDef* logical = cluster->definition;
  return logical && logical->pooled && logical->gridLaunch;
}

LbCluster* GridAlgorithm::allocCluster(CallCtx* /*ctx*/, StatusSink* /*sink*/, TypedOptionGroup* /*object*/) {
  return allocRecord<GridCluster>(this);
}

LbServer* GridAlgorithm::allocServer() { return allocRecord<GridServer>(this); }

LbConnInst* GridAlgorithm::allocConnInst() { return allocRecord<GridConnInst>(this); }

LbAliasData* GridAlgorithm::allocAliasData(LbMachine* machine) {
  auto* record = allocRecord<GridAliasData>(this);
  if (!record) return nullptr;
  record->machine = machine;
  record->destroy = freeAliasData;
  return record;
}

Status GridAlgorithm::clusterStart(LbCluster* cluster) {
  auto* grid = static_cast<GridCluster*>(cluster);
  LogicalServerDef* logical = cluster->definition;
  if (logical) logical->gridStarted = 1;
  // A grid-launched cluster whose metadata handed the algorithm no property is one all the same.
  if (logical && logical->gridLaunch) markGridLaunched(this, grid);
  // A pooled grid cluster hands its next client to a free process (the placement's reuse), as the
  // recency algorithms do for a pooled cluster: the pooled choice prefers the hosts that have one,
  // and a new job there would wait behind the free processes holding the host's job slots.
  if (gridPooledLaunch(cluster)) std::atomic_ref<uint32_t>(flags).fetch_or(LBALG_PRESTART);
  grid->parsed = GridInfo();
  const AppServerRec* appServer = logical ? logical->appServer : nullptr;
  Status status = gridExtension->gridInfoQuery(appServer ? appServer->name : nullptr,
                                               appServer ? appServer->nameLength : 0, nullptr, 0, 0, &grid->parsed,
                                               processor->statusSink);
  if (status != HQ_OK) {
    HQ_LOG_MSG(logger, LOG_ERROR, LB_E_GRID_REDIRECT);
    return LB_E_GRID_REDIRECT;
  }
  grid->parsedValid = 1;
  fillSession(grid);
  HQ_LOG_TEXT(logger, LOG_DEBUG,
              "No grid server defined in metadata.  Using Grid Server defined in application server.");
  if (!logical || !logical->gridLaunch || !gridUserAffinity(cluster)) return HQ_OK;
  MapAttrs attrs;
  grid->userMap = hqKernel->hqMapCreate(&attrs, processor->statusSink, "GridClusterLauncherMap");
  if (!grid->userMap) {
    HQ_LOG_TEXT(logger, LOG_DEBUG, "Unable to create user-to-node map for grid cluster");
    HQ_LOG_MSG(logger, LOG_ERROR, HQ_E_NOMEM);
    return HQ_E_NOMEM;
  }
  grid->userMap->hqMapSetEntryDestroy(lsfUserMapEntryFree, nullptr);
  return HQ_OK;
}

Status GridAlgorithm::clusterTeardown(CallCtx* /*ctx*/, LbCluster* cluster) {
  auto* grid = static_cast<GridCluster*>(cluster);
  // The users leave their machines' counts with their entries.
  if (grid->userMap) grid->userMap->release();
  grid->userMap = nullptr;
  lsfCloseHostSessions(this, grid);
  grid->session = GridSessionRequest();
  if (grid->parsedValid) gridExtension->gridInfoFree(&grid->parsed, 0);
  grid->parsedValid = 0;
  return HQ_OK;
}

void GridAlgorithm::destroy() {
  if (gridExtension) gridExtension->release();
  gridExtension = nullptr;
  LbAlgorithm::destroy();
}

}  // namespace hq
