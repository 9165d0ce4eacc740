// Values written after "::" in a configuration file: base64 of the value's UTF-8 bytes.
#pragma once

#include <cstddef>

#include "hq/mem_pool.h"
#include "hq/status.h"

namespace hq {

// Decodes the base64 text in place (value holds *length units; *length becomes the decoded length).
// Bytes that form UTF-8 text become that text; any other bytes stay one unit per byte. 0, or the
// decoder's status (the value is then unchanged in length).
Status ldifDecodeBase64Value(MemPool* pool, char16_t* value, size_t* length);

// Rewrites units that each hold one byte as the UTF-16 text of those bytes when they are valid
// UTF-8; false (nothing changed) when they are not. The result is never longer than the input.
bool ldifUtf8UnitsToText(char16_t* units, size_t* length);

}  // namespace hq
