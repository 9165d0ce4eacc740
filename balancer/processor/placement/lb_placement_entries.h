// The LoadBalance methods about placement as the processor serves them: where a client goes (the
// cluster's own answer or its parent's), an instance's reconnect port and response time, and a
// peer's announcement that it is alive. The processor's entries of the same names call these;
// each records a failure as the call's error.
#pragma once

#include <cstdint>

#include "balancer/model/records/lb_records.h"
#include "hq/call_ctx.h"
#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq {

// resource: null for GetRedirectInstance. On 0 *serverId and *hostName are runtime strings of ctx,
// the caller's to free.
Status lbProcessorGetRedirectInstance(LbProcessor* processor, CallCtx* ctx, const RuxString* clusterId,
                                      const RuxString* resource, const RuxArray* available,
                                      RuxString** serverId, RuxString** hostName, int32_t* port);

// *port: the reconnect port of a running instance, else -1 (0xFFFFFFFF) with the exception
// lbNoReconnectPortsAvailable raised on ctx.
Status lbProcessorGetListenPort(LbProcessor* processor, CallCtx* ctx, const RuxString* instanceId,
                                int32_t* port);

// *milliseconds: the instance's mean response time, 0.0 when it has none.
Status lbProcessorGetResponseTime(LbProcessor* processor, CallCtx* ctx, const RuxString* instanceId,
                                  double* milliseconds);

// Schedules every peer named hatcherId (by name or published name, in any cluster) for a reconnect
// and wakes the timer thread, also when no peer has that name.
Status lbProcessorPing(LbProcessor* processor, CallCtx* ctx, const RuxString* hatcherId);

}  // namespace hq
