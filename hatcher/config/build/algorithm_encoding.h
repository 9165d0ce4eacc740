// The encoded algorithm list Bridge clients are handed, made from a connection's algorithm names.
#pragma once

#include "hatcher/config/encryption_settings.h"
#include "hq/mem_pool.h"
#include "hq/status.h"

namespace hq {

struct HatcherState;

// Rebuilds settings->encodedList from its names, each converted by the state's output converter
// into the client code page (at most one byte per unit). The old list goes back to the pool. The
// converter's failure, HQ_E_OUT_OF_RANGE (a list the u8 fields cannot carry) or HQ_E_NOMEM leave
// the old list in place.
Status shtcAlgorithmListEncode(HatcherState* state, MemPool* pool, EncryptionSettings* settings);

}  // namespace hq
