// Dropping the creator's use of a component reference once an interface of the new component
// has been handed out (the interface holds the component from then on).
#pragma once

#include "hq/rux.h"

namespace hq {

// Atomic; the thread that takes the count to 0 ends the reference with destroyCompRef.
void hqRuxDropCompRefUse(CallCtx* ctx, CompRef* ref);

}  // namespace hq
