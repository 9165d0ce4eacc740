// Binding a call context for code that does not run inside a Rux method call.
#pragma once

#include <cstdint>

#include "hq/rux.h"

namespace hq {

// Fills the caller's context through the cell's factory, or through the session factory of the
// extension hqruxen. Failures to get a factory are posted to the kernel's status sink; nonzero
// means the context is unusable.
Status hqRuxSessionBind(CallCtx* storage, uint64_t size, RuxFactoryCell* cell);

// Ends a bound context: closeCtx, then the session's release unless the context does not own it.
void hqRuxCtxEnd(CallCtx* ctx);

}  // namespace hq
