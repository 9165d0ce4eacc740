// The invoke stubs of the ServerHatcher class: the engine's, made from the class description.
// Entry 0 adds a use of the record's component reference, entry 1 drops one, entry 2 + s calls
// slot s through the skeleton; entry 10 (slot 8) is empty, that slot cannot be called this way.
#pragma once

#include <array>

#include "runtime/classbind/invoke_stubs.h"

namespace hq {

class RuxClassSlots;
using ShtcSlots = RuxClassSlots;
using ShtcStub = RuxStub;

inline constexpr size_t kShtcStubCount = 50;

// The stubs calling through `slots` (the class's own dispatch for the runtime's table).
const std::array<ShtcStub, kShtcStubCount>& shtcInvokeStubs();

// The dispatch the stubs reach; tests put a recording one in its place.
void shtcInvokeStubsUse(ShtcSlots* slots);

}  // namespace hq
