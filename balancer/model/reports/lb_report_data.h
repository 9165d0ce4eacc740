// Server data on its way to the cluster's algorithm and to the parent: what a server process
// reports (its launch time, the resource it works on), worded by the algorithm as the Data of a
// SERVERDATA message.
#pragma once

#include "balancer/model/lb_opcodes.h"
#include "balancer/model/records/lb_records.h"
#include "hq/call_ctx.h"
#include "hq/status.h"

namespace hq {

// Has the algorithm word `data` about `instance` (a process, or an instance that runs its process
// itself) and tells the algorithm and the parent. An algorithm without LBALG_SERVER_DATA, or one
// that words no text for the data, hears nothing and the result is 0. A resource longer than
// LB_RESOURCE_MAX_UNITS is LB_E_RESOURCE_TOO_LONG, logged.
Status lbConnInstTellData(CallCtx* ctx, LbConnInst* instance, const LbServerData& data);

}  // namespace hq
