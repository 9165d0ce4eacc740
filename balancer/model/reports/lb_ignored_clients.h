// Clients that entered an instance without load balancing having placed them there (a MultiBridge
// server's own clients): kept in the instance's "Ignored Clients List" so that their leaving
// changes no count either. The caller holds the instance lock.
#pragma once

#include <cstdint>

#include "balancer/model/records/lb_records.h"
#include "hq/status.h"

namespace hq {

// Records the client (a pool copy of its text). HQ_E_NOMEM when the record cannot be had or the
// list refuses it.
Status lbIgnoredClientAdd(LbConnInst* instance, const char16_t* client, uint32_t length);

// Removes the first record whose text equals client without regard to case. True when one was
// removed: the client was never counted.
bool lbIgnoredClientTake(LbConnInst* instance, const char16_t* client, uint32_t length);

}  // namespace hq
