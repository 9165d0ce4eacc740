// Where a call of the ServerHatcher class goes once an in-process interface entry has named its
// method: the engine's dispatch over the class's 48 method slots.
#pragma once

#include "runtime/classbind/class_slots.h"

namespace hq {

using ShtcSlots = RuxClassSlots;

// The class's own dispatch: every slot through its method skeleton.
ShtcSlots* shtcClassSlots();

}  // namespace hq
