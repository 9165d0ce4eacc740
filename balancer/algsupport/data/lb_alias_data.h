// Per-machine records of the algorithms that keep data per machine (LBALG_ALIAS_DATA): at most one
// per algorithm tag on each machine, made through the algorithm's allocAliasData slot.
#pragma once

#include "balancer/model/records/lb_records.h"
#include "hq/status.h"

namespace hq {

// Attaches the algorithm's record to the machine unless it has one of the algorithm's tag or the
// algorithm keeps none (0 then). HQ_E_NOMEM when the record or the room for it cannot be had.
Status lbalgAddHostAliasRecord(LbMachine* machine, LbAlgorithm* algorithm);

// The machine's record made by an algorithm with algorithm's tag, or null.
LbAliasData* lbalgFindAliasData(const LbMachine* machine, const LbAlgorithm* algorithm);

}  // namespace hq
