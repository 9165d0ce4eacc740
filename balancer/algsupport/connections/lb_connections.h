// Starting and stopping the server process behind a connection instance, process instances,
// instance locks (parent first), and the credentials and option texts of connections to peers and
// servers.
#pragma once

#include <cstdint>

#include "balancer/model/records/lb_records.h"
#include "hq/call_ctx.h"
#include "hq/status.h"
#include "hq/status_sink.h"

namespace hq {

// Locks the instance (its parent's lock first when withParent is set and it has one); an instance
// without a lock needs none. A failure after the parent's lock was taken releases it.
Status lbalgConnInstLock(LbConnInst* instance, uint8_t exclusive, uint8_t wait, uint8_t withParent);
// Releases the instance's lock, then its parent's when withParent is set.
Status lbalgConnInstUnlock(LbConnInst* instance, uint8_t withParent);

// Starts the instance's server: through the core's launchOnPort for an instance of the local
// peer (no instance lock held while the launch waits), else by asking the owning peer.
// LB_E_NO_INSTANCE on a launch time-out, LB_E_SERVER_ENDED (the siblings failed too),
// LB_E_LAUNCH_FAILED otherwise; a failed instance is retried 60 s later.
Status lbalgStartConnection(LbProcessor* processor, StatusSink* sink, LbConnInst* instance);
// The same for a client whose time is up at deadline (lbNowMs; 0: none): a local launch waits no
// longer than the client's time left, when that is shorter than the server's availability time-out
// (or the launch time-out, when it has none); a launch cut so ends as a launch time-out.
Status lbalgStartConnectionFor(LbProcessor* processor, StatusSink* sink, LbConnInst* instance,
                               uint64_t deadline);
// The wait of a local launch in ms (-1: the launch time-out) for a server whose availability
// time-out is availabilityMs (0: none), cut to the time left until deadline (0: none), at least 1.
int32_t lbalgLaunchWaitMs(uint32_t availabilityMs, uint64_t deadline, uint64_t now);
// Asks the core to stop the instance's server process.
Status lbalgShutdownConnection(LbProcessor* processor, LbConnInst* instance);
// Sees whether a remote peer answers: a ping; no answer disconnects it, an answer schedules the
// next contact 60 s later.
void lbalgContactPeer(LbPeer* peer);
// The peer's next contact time := now + 60000 ms, under its lock.
Status lbalgPeerScheduleRetry(LbPeer* peer);
// A process instance under parent for the server process uuid ("<parent id>_#<uuid text>"),
// idle; the parent's pending clients move to it. The caller holds the parent's lock.
Status lbalgAddProcInst(LbProcessor* processor, LbConnInst* parent, const uint8_t uuid[16],
                        LbConnInst** out);
// Marks the other instances of the instance's server that are neither running nor remote failed,
// with the instance's retry time; a sibling whose lock is busy is left as it is. The caller holds
// the instance's locks, and the cluster lock or a hold on the cluster (its instance list).
void lbalgFailSiblingInsts(LbConnInst* instance);

// "user=U pass=W" for connecting to a peer or server, in a terminated pool buffer the caller
// frees with lbalgFreeCredentials (which wipes it). Never logged.
Status lbalgBuildCredentials(LbProcessor* processor, CallCtx* ctx, const char16_t* login,
                             uint32_t loginLength, char16_t** text, uint32_t* length);
void lbalgFreeCredentials(LbProcessor* processor, char16_t* text, uint32_t length);

}  // namespace hq
