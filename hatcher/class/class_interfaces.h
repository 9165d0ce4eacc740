// The interfaces the ServerHatcher class carries, and the counted references it hands out.
#pragma once

#include "hatcher/class/class_slots.h"
#include "hq/rux.h"

namespace hq {

// Whether iid names one of the class's incoming interfaces.
bool shtcClassHasInterface(const RuxUuid& iid);

// A new in-process reference to the component's interface `iid`: it holds a use of ref until its
// last release, and its entries reach `slots`. Null for an interface the class does not carry, or
// when memory ran out.
RuxInterface* shtcInterfaceRefNew(CompRef* ref, const RuxUuid& iid,
                                  ShtcSlots* slots = shtcClassSlots());

}  // namespace hq
