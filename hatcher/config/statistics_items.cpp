// Statistics items of the logical servers.
#include "hatcher/config/statistics_items.h"

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/core/hatcher_state.h"

namespace hq {
namespace {

bool anyItem(const LogicalServerDef* logicalServer) {
  for (const StatisticsItem& item : logicalServer->counters)
    if (item.name) return true;
  for (const StatisticsItem& item : logicalServer->information)
    if (item.name) return true;
  return false;
}

void forget(MemPool* pool, StatisticsItem& item) {
  poolRelease(pool, item.name);
  item = StatisticsItem{};
}

}  // namespace

Status shtcCountersRemoveLogicalServer(HatcherState* state, LogicalServerDef* logicalServer) {
  if (anyItem(logicalServer)) {
    for (StatisticsItem& item : logicalServer->counters) forget(state->pool, item);
    for (StatisticsItem& item : logicalServer->information) forget(state->pool, item);
  }
  if (logicalServer->itemsRegistered) logicalServer->unauthorizedAccesses.value.store(0);
  logicalServer->itemsRegistered = 0;
  return HQ_OK;
}

}  // namespace hq
