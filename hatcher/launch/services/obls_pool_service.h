// Launch services live in their configuration's pool: made zero-filled there and freed there by
// their destroy entry.
#pragma once

#include <new>
#include <utility>

#include "hatcher/config/hatcher_config.h"
#include "hq/mem_pool.h"

namespace hq {

template <class Service, class... Args>
Service* oblsPoolNew(HatcherConfig* config, Args&&... args) {
  void* block = config->pool->hqPoolAlloc(sizeof(Service), HQ_POOL_ZERO);
  return block ? new (block) Service(std::forward<Args>(args)...) : nullptr;
}

// oblsDestroy: ends the service and frees it to the pool it came from.
template <class Service>
Status oblsPoolDelete(Service* service, MemPool* pool) {
  service->~Service();
  pool->hqPoolFree(service);
  return 0;
}

// How a service of the standard or grid kind starts its servers, chosen once when it is made:
// the first that holds of port slots, a pooled logical server, and (standard only) SSL options.
enum class LaunchMode { kMultiUser, kPooled, kDelayedConnection, kPlain };

LaunchMode oblsChooseMode(const ServerDef* def, const HatcherConfig* config, bool delayedAllowed);

}  // namespace hq
