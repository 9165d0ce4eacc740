// The invoke stubs of the ServerHatcher class: how the runtime calls a method from a call record.
// Entry 0 adds a use of the record's component reference, entry 1 drops one, entry 2 + s calls
// slot s through the skeleton; entry 10 (slot 8) is empty, that slot cannot be called this way.
#pragma once

#include <array>

#include "hq/rux.h"
#include "hq/rux_arg.h"

namespace hq {

class ShtcSlots;

using ShtcStub = void (*)(CallRecord* record, CallCtx* ctx);

inline constexpr size_t kShtcStubCount = 50;

// The stubs calling through `slots` (the class's own dispatch for the runtime's table).
const std::array<ShtcStub, kShtcStubCount>& shtcInvokeStubs();

// The dispatch the stubs reach; tests put a recording one in its place.
void shtcInvokeStubsUse(ShtcSlots* slots);

}  // namespace hq
