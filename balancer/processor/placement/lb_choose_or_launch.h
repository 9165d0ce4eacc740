// The steps of choosing or launching an instance for one client, shared by the files that make
// them up: the failure limit of a request, the inline grid launch, the hand-out of a server
// process (its reconnect port, or an idle pooled process) and the raise of a pending client.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "balancer/model/records/lb_records.h"
#include "hq/call_ctx.h"
#include "hq/status.h"
#include "hq/status_sink.h"

namespace hq {

// How long a failed instance is left alone before it is tried again.
inline constexpr uint64_t LB_RETRY_DELAY_MS = 60000;
// The pause between two asks for a reconnect port the owning hatcher cannot give yet.
inline constexpr uint64_t LB_LISTEN_PORT_PAUSE_MS = 1000;
// The launch failures a request to a MultiBridge cluster may meet unless the environment says.
inline constexpr uint32_t LB_DEFAULT_FAIL_LIMIT = 3;

// The launch failures one request may meet: "OSENV.RUXLB_MBRIDGE_FAILMIN" (unset, empty, 0, below
// 0 or without digits: 3), raised to the cluster's PossibleConcurrentServers. An unexpected answer
// of the lookup is LB_E_NO_HOST_FOR_REQUEST.
Status lbClusterReadFailLimit(LbProcessor* processor, LbCluster* cluster, uint32_t* limit);

// Starts the instance's server through the core on the grid and, when it came up, makes the
// instance running. LB_E_NO_INSTANCE on a time-out, LB_E_SERVER_ENDED (the siblings failed too),
// LB_E_LAUNCH_FAILED for the rest; a failed instance is retried 60 s later.
Status lbConnInstGridLaunch(LbProcessor* processor, LbConnInst* instance);

// lbClusterListCandidateServers for a caller that holds the cluster lock: a placement, whose
// thread need not be a task of the kernel, so `lockOwner` cannot always tell.
Status lbClusterListCandidatesHeld(LbCluster* cluster, const char16_t* svid, uint32_t svidLength,
                                   LbListNode** out);

// One more client is on its way to instance: its count, its machine's (under the machine lock)
// and the cluster's, and its parent's when it is a process instance. The caller holds the
// instance's lock (and the parent's) exclusively.
void lbConnInstRaisePending(LbProcessor* processor, LbConnInst* instance);

// What the hand-out of a server process leads to.
enum class LbProcessRoute {
  CHECK,     // go on with *chosen (replaced by the process handed out)
  NEW_PASS,  // choose again from the start
};

// The processes whose reconnect port one request could not have. None is asked again for that
// request: the choice that follows would name the same process, and asking it again at once
// would go on until the client's time is up.
using LbRefusedProcesses = std::vector<const LbConnInst*>;

inline bool lbProcessRefused(const LbRefusedProcesses& refused, const LbConnInst* process) {
  return std::find(refused.begin(), refused.end(), process) != refused.end();
}

// The reconnect port of the process instance chosen, asked of its hatcher again while it cannot
// give one yet and the client has time left (deadline: monotonic ms); on success the process
// holds one more pending client. A failure adds the process to refused and asks for a new pass.
Status lbProcInstTakePort(LbProcessor* processor, CallCtx* ctx, LbConnInst* process,
                          uint64_t deadline, LbRefusedProcesses* refused, LbProcessRoute* route);

// An idle process of a running pooled instance (no client, none pending, no stop asked, not
// refused to this request) handed the client with its reconnect port; *chosen becomes that
// process. None idle: *chosen stays, and the instance takes the client itself. A process whose
// hatcher fails the port is added to refused and a new pass is asked for.
Status lbConnInstReuseProcess(LbProcessor* processor, CallCtx* ctx, LbConnInst** chosen,
                              LbRefusedProcesses* refused, LbProcessRoute* route);

}  // namespace hq
