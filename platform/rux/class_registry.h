// Class objects by class identifier, for createByClsid.
#pragma once

#include <map>
#include <mutex>

#include "hq/rux.h"

namespace hq::rux {

// Stores plain pointers and never deletes the objects, so a registered object must outlive its
// entry and any use of a pointer find() returned.
class ClassRegistry {
 public:
  Status add(const RuxUuid& clsid, RuxClassObject* classObject);
  Status remove(const RuxUuid& clsid);
  RuxClassObject* find(const RuxUuid& clsid);

 private:
  struct Order {
    bool operator()(const RuxUuid& a, const RuxUuid& b) const;
  };
  std::mutex mutex_;
  std::map<RuxUuid, RuxClassObject*, Order> classes_;
};

}  // namespace hq::rux
