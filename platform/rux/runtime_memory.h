// Runtime strings and arrays: heap blocks the runtime makes and frees for every session, so a
// string handed out in one call context can be freed through another.
#pragma once

#include <cstdint>

#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq::rux {

Status makeString(uint32_t units, RuxString** out);
void freeString(RuxString* string);

// Zeroed elements. HQ_E_INVALID_ARG for an element type the runtime does not know.
Status makeArray(uint32_t type, uint64_t count, RuxArray** out);
// Leading elements kept, new ones zeroed, strings cut off freed.
Status resizeArray(uint32_t type, uint64_t count, RuxArray* array);
void freeArray(RuxArray* array, bool withElements);

}  // namespace hq::rux
