// Making the nodes of a token list: one block per node, owned copies of the name and values.
#pragma once

#include <cstdint>

#include "runtime/tokenizer/option_token.h"

namespace hq {

// A zero-filled node with room for valueCount values (one at least) and a copy of the name,
// upper-cased unless keepCase; null when the pool is out of memory.
OptionToken* optionTokenMake(MemPool* pool, const char16_t* name, uint32_t nameLength, int32_t valueCount,
                             bool keepCase);

// Copies a value into the node's next free slot (slots fill in order).
Status optionTokenPutValue(MemPool* pool, OptionToken* node, int32_t slot, const char16_t* text,
                           uint32_t length, char16_t quote);

}  // namespace hq
