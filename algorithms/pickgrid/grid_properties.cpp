// The grid algorithm's cluster and server properties. None is published.
#include <atomic>

#include "algorithms/pickgrid/grid_choice.h"
#include "balancer/model/loading/lb_keyword_ids.h"
#include "hatcher/config/logical_server_def.h"
#include "runtime/frame/log.h"
#include "runtime/options/typed_option.h"

namespace hq {
namespace {

// Reads only the first value, as a 32-bit integer. On false *value is left untouched, so callers
// keep their initial 0.
bool valueOf(const TypedOption* property, int32_t* value) {
  if (!property || property->valueCount < 1 || !property->values[0]) return false;
  *value = property->values[0]->value.i32;
  return true;
}

}  // namespace

Status GridAlgorithm::setClusterProperty(CallCtx* /*ctx*/, const TypedOption* property, LbCluster* cluster) {
  auto* grid = static_cast<GridCluster*>(cluster);
  int32_t value = 0;
  // Zero or a negative value means the cluster sets no bound of its own. clusterStart copies the
  // field into the session parameters, so it has to be set before the start.
  if (property && property->id == GRID_KEY_LSF_TIMEOUT && valueOf(property, &value))
    grid->lsfTimeoutMs = value > 0 ? uint32_t(value) : 0;
  // This depends on the cluster's definition, not on the property, so it runs for a null or
  // unrelated property too.
  if (cluster->definition && cluster->definition->gridLaunch) markGridLaunched(this, grid);
  return HQ_OK;
}

Status GridAlgorithm::setServerProperty(CallCtx* /*ctx*/, const TypedOption* property, LbServer* server) {
  int32_t value = 0;
  if (!valueOf(property, &value)) return HQ_OK;
  auto* grid = static_cast<GridServer*>(server);
  // The property is not null here, since valueOf returns false for null.
  switch (property->id) {
    case LB_KEY_LB_MAX_SERVERS:
      grid->maxProcesses = value;
      if (value == 0) HQ_LOG_MSG(logger, LOG_WARN, LB_MSG_MAX_ZERO);
      return HQ_OK;
    case LB_KEY_LB_MIN_SERVERS:
      grid->minServers = value > 0 ? uint32_t(value) : 0;
      // The flags belong to the algorithm, not to this server; the atomic OR keeps bits that other
      // threads set meanwhile.
      std::atomic_ref<uint32_t>(flags).fetch_or(LBALG_PRESTART);
      return HQ_OK;
    case LB_KEY_LB_REPO_TIMEOUT:
      // The server's launch and client wait limit; 0 lifts it.
      grid->availabilityTimeoutMs = value != 0 ? uint32_t(value) : 0xFFFFFFFFu;
      // Whole seconds, rounded down: 2500 ms gives 2.
      if (value != 0) grid->launchTimeoutSeconds = uint32_t(value) / 1000;
      return HQ_OK;
    default:
      return HQ_OK;
  }
}

}  // namespace hq
