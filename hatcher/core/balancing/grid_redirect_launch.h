// GetRedirectInstance's answer for a pooled grid cluster of this hatcher: the balancer names a
// grid node and the server's own port, on which nothing listens on that node (no Server Hatcher
// runs there). As for a Bridge client, a server is launched as a job on that node, and the answer
// names the node and the reconnect port the server listens on.
#pragma once

#include <cstdint>

#include "hq/call_ctx.h"
#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq {

struct HatcherState;

// Called with the configuration lock held shared and the balancer's answer in hand: *host and
// *port are replaced (the old host string freed) once the launched server listens; an answer
// for another server, port or cluster, or for a node whose own hatcher serves the server, stays
// as it is. A failed launch fails the call with its status.
Status shtcLbGridRedirectLaunch(HatcherState* state, CallCtx* ctx, const RuxString* serverId,
                                RuxString** host, int32_t* port);

}  // namespace hq
