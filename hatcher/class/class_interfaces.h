// The interfaces the ServerHatcher class carries, and the counted references it hands out.
#pragma once

#include "hq/rux.h"

namespace hq {

// Whether iid names one of the class's incoming interfaces.
bool shtcClassHasInterface(const RuxUuid& iid);

// A new reference to the component's interface: it holds a use of ref until its last release.
// Null when memory ran out.
RuxInterface* shtcInterfaceRefNew(CompRef* ref);

}  // namespace hq
