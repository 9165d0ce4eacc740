// The in-process references of the ServerHatcher class: the engine's, one per interface row. The
// entries are generated from the class description (shtc_inprocess.cpp).
#pragma once

#include "hatcher/class/class_slots.h"
#include "hatcher/class/server_hatcher_desc.h"
#include "runtime/classbind/inprocess_ref.h"

namespace hq {

// A new reference to row `row` of the component behind `ref`, holding a use of it; null for a row
// that is not an incoming interface, or when memory ran out. Generated.
RuxInterface* shtcInProcessNew(size_t row, CompRef* ref, ShtcSlots* slots);

}  // namespace hq
