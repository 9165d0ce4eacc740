// A server's launch time, which the recency and grid algorithms carry alike: the Data
// "<LaunchTime>seconds</LaunchTime>" the peers are told, and the time the cluster's clients waited.
#pragma once

#include "balancer/model/records/lb_records.h"
#include "hq/call_ctx.h"
#include "hq/status.h"

namespace hq {

class Logger;

// The Data text of a launch-time server data record (LbServerData kind 1) as a runtime string of
// the call; other records give no text (*text null).
Status lbalgFormatLaunchTime(LbProcessor* processor, CallCtx* ctx, const void* data, RuxString** text);

// Adds the LaunchTime of a server data message (a RuxString, or null: nothing) to the cluster's
// TotalWaitingTime (lbalgAddWaitingTime, its lock failure said on the algorithm's `logger`).
Status lbalgAddLaunchTime(LbProcessor* processor, Logger* logger, LbCluster* cluster, const void* message);

}  // namespace hq
