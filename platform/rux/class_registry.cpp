/*
 * Guards a map from class identifier to class object with one mutex. Adding a taken identifier
 * fails and keeps the first object; removing an absent one fails as well.
 */
#include "platform/rux/class_registry.h"

#include <cstring>

namespace hq::rux {

bool ClassRegistry::Order::operator()(const RuxUuid& a, const RuxUuid& b) const {
  // Byte order has no meaning beyond giving the map a consistent sort.
  return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) < 0;
}

Status ClassRegistry::add(const RuxUuid& clsid, RuxClassObject* classObject) {
  std::lock_guard<std::mutex> guard(mutex_);
  return classes_.emplace(clsid, classObject).second ? HQ_OK : HQ_E_RUX_CLASS_REGISTERED;
}

Status ClassRegistry::remove(const RuxUuid& clsid) {
  std::lock_guard<std::mutex> guard(mutex_);
  return classes_.erase(clsid) ? HQ_OK : HQ_E_RUX_CLASS_NOT_REGISTERED;
}

RuxClassObject* ClassRegistry::find(const RuxUuid& clsid) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = classes_.find(clsid);
  return it == classes_.end() ? nullptr : it->second;
}

}  // namespace hq::rux
