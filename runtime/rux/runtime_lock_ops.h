// The context table's string and array operations as modules call them: under the context's
// runtime lock when it has one, with the caller-holds-lock flag set for the runtime meanwhile.
// Each leaves its status in the context's last-status word too.
#pragma once

#include <cstdint>

#include "hq/rux.h"

namespace hq {

Status hqRuxNewString(CallCtx* ctx, uint32_t units, RuxString** out);
void hqRuxFreeString(CallCtx* ctx, RuxString* string);
Status hqRuxNewArray(CallCtx* ctx, uint32_t type, uint64_t count, RuxArray** out);
Status hqRuxResizeArray(CallCtx* ctx, uint32_t type, uint64_t count, RuxArray** array);
// Frees the array and, for a string array, its strings.
void hqRuxFreeArray(CallCtx* ctx, uint32_t type, RuxArray* array);

}  // namespace hq
