// The descriptions of the runtime classes, for clients that call a reference a method returned:
// the class whose interface it is.
#pragma once

#include <array>

#include "hq/rux_runtime_classes.h"

namespace hq {

inline constexpr std::array<const RuxClassDesc*, 4> kRuntimeClassDescriptions = {
    &kFilteredListClass, &kAppenderViewClass, &kSpawnedServerClass, &kClusterInstanceClass};

// The runtime class with incoming interface `iid`, or null.
constexpr const RuxClassDesc* ruxRuntimeClassOf(const RuxUuid& iid) {
  for (const RuxClassDesc* cls : kRuntimeClassDescriptions)
    if (ruxRowOf(*cls, iid) >= 0) return cls;
  return nullptr;
}

}  // namespace hq
