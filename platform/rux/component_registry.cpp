/*
 * Keeps served components by class id and factory ids as aliases, both under one mutex, with a
 * separate atomic count of live components. Lookups add their use while the mutex is held, so
 * remove cannot drop the registration's use between finding an entry and counting the caller.
 */
#include "platform/rux/component_registry.h"

#include <cstring>

namespace hq::rux {

bool ComponentRegistry::Order::operator()(const RuxUuid& a, const RuxUuid& b) const {
  return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) < 0;
}

Status ComponentRegistry::add(const RuxUuid& clsid, CompRef* ref) {
  std::lock_guard guard(mutex_);
  if (!served_.emplace(clsid, ref).second) return HQ_E_RUX_CLASS_REGISTERED;
  ref->useCount.fetch_add(1);
  return HQ_OK;
}

Status ComponentRegistry::remove(CallCtx* ctx, const RuxUuid& clsid, CompRef* ref) {
  {
    std::lock_guard guard(mutex_);
    auto it = served_.find(clsid);
    if (it == served_.end() || it->second != ref) return HQ_E_RUX_CLASS_NOT_REGISTERED;
    served_.erase(it);
  }
  // Done after the lock is released, so destroyCompRef can use the registry without deadlocking on
  // mutex_.
  if (ref->useCount.fetch_sub(1) == 1) return ctx->objOps->destroyCompRef(ctx, ref);
  return HQ_OK;
}

Status ComponentRegistry::nameFactory(const RuxUuid& factoryId, const RuxUuid& clsid) {
  std::lock_guard guard(mutex_);
  // A class id already finds itself in take(), so no alias is stored.
  if (factoryId == clsid) return HQ_OK;
  auto [it, added] = factories_.emplace(factoryId, clsid);
  return added || it->second == clsid ? HQ_OK : HQ_E_RUX_CLASS_REGISTERED;
}

CompRef* ComponentRegistry::take(const RuxUuid& clsid) {
  std::lock_guard guard(mutex_);
  auto it = served_.find(clsid);
  if (it == served_.end()) {
    auto named = factories_.find(clsid);
    if (named != factories_.end()) it = served_.find(named->second);
  }
  if (it == served_.end()) return nullptr;
  it->second->useCount.fetch_add(1);
  return it->second;
}

bool ComponentRegistry::hold(CompRef* ref) {
  std::lock_guard guard(mutex_);
  for (const auto& [clsid, served] : served_) {
    if (served != ref) continue;
    ref->useCount.fetch_add(1);
    return true;
  }
  return false;
}

Status ComponentRegistry::count(int32_t change) {
  if (change < -1 || change > 1) return HQ_E_INVALID_ARG;
  if (change > 0) live_.fetch_add(1);
  if (change < 0) {
    uint64_t now = live_.load();
    do {
      // A failed exchange reloads now, so zero is tested again on each pass and the count cannot
      // wrap below it.
      if (now == 0) return HQ_E_INVALID_ARG;
    } while (!live_.compare_exchange_weak(now, now - 1));
  }
  return HQ_OK;
}

}  // namespace hq::rux
