// The components served to remote callers, one per class, and the runtime's count of live
// components. A served component keeps one use of its reference while it is registered, and
// every call that reaches it through the registry holds one more, so a call that arrives while
// the component ends finds it unregistered or finds its reference still whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "hq/rux.h"

namespace hq::rux {

class ComponentRegistry {
 public:
  // HQ_E_RUX_CLASS_REGISTERED when the class already has a served component.
  Status add(const RuxUuid& clsid, CompRef* ref);
  // The reference's use goes back through `ctx` (destroyCompRef at 0);
  // HQ_E_RUX_CLASS_NOT_REGISTERED when it was not the served component of its class.
  Status remove(CallCtx* ctx, const RuxUuid& clsid, CompRef* ref);
  // Makes `factoryId` a second name of `clsid` for take(). HQ_E_RUX_CLASS_REGISTERED when it
  // names another class already.
  Status nameFactory(const RuxUuid& factoryId, const RuxUuid& clsid);
  // The served component of `clsid` (or of the class a factory id names) with one use for the
  // caller, or null.
  CompRef* take(const RuxUuid& clsid);
  // One use of `ref` for the caller while it is still served; false once it is not.
  bool hold(CompRef* ref);

  Status count(int32_t change);
  uint64_t live() const { return live_.load(); }

 private:
  struct Order {
    bool operator()(const RuxUuid& a, const RuxUuid& b) const;
  };
  std::mutex mutex_;
  std::map<RuxUuid, CompRef*, Order> served_;
  std::map<RuxUuid, RuxUuid, Order> factories_;  // factory id -> class id
  std::atomic<uint64_t> live_{0};
};

}  // namespace hq::rux
