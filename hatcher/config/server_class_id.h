// The class identifier of a server definition as 16 bytes (GUID field layout).
#pragma once

#include <cstdint>

namespace hq {

struct ServerDef;

// Reads the definition's class id text, a GUID of exactly 36 units; `out` becomes the zero UUID
// when the definition has none or its text is not one.
void shtcServerClassId(const ServerDef* def, uint8_t out[16]);

}  // namespace hq
