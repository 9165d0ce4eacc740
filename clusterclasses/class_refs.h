// The in-process references of the cluster classes, one per interface row; class_gen writes their
// entries from the class descriptions (clsr_inprocess.cpp, clss_inprocess.cpp).
#pragma once

#include <cstddef>

#include "hq/rux.h"
#include "runtime/classbind/class_slots.h"

namespace hq::clsr {
// A new reference to row `row` of the ClusterServer behind `ref`, holding a use of it; null for
// another row or when memory ran out.
RuxInterface* clsrInProcessNew(size_t row, CompRef* ref, RuxClassSlots* slots);
}  // namespace hq::clsr

namespace hq::clss {
RuxInterface* clssInProcessNew(size_t row, CompRef* ref, RuxClassSlots* slots);
}  // namespace hq::clss
