// Where a client of a cluster goes: the placement under the cluster lock (or the parent peer's
// answer), the choice or launch of an instance, and the candidate instances of a cluster's
// servers.
#pragma once

#include <cstdint>

#include "balancer/model/records/lb_records.h"
#include "balancer/model/lb_server.h"
#include "hq/status.h"
#include "hq/status_sink.h"

namespace hq {

// Places a client: fills answer (copied before the cluster lock is released, so it stays valid
// whatever happens to the records afterwards). request may be null (no resource). wait: null for
// a client that waits on its thread; else one that is parked when nothing can take it
// (LB_E_WAIT_FOR_CAPACITY, its waiter on the cluster's wait list).
Status lbClusterChooseInstance(LbProcessor* processor, StatusSink* sink, LbCluster* cluster,
                               const LbRequestParams* request, LbListNode* candidates,
                               LbClientWait* wait, LbRedirectAnswer* answer);

// A child's placement, asked of its parent peer with no lock held and bounded by the client's
// deadline: the candidate that matches the parent's choice. *again is set when the parent was let
// go (it did not answer in time, or its connection is gone) and the client is to be placed again.
Status lbClusterForwardPlacement(LbProcessor* processor, LbCluster* cluster, LbPeer* parent,
                                 const LbRequestParams* request, LbListNode* candidates,
                                 uint64_t deadline, LbRedirectAnswer* answer, bool* again);

// Tells the remote hatcher owning chosen that a client is sent to it (LB_OP_CLIENTASSIGNED), with
// chosen not locked: the call takes the owner's peer lock, which comes before instance locks. The
// call is bounded by timeoutMs, the client's time left. On a failure the placement is to be tried
// again; *lost is the owner when the call failed (the caller lets it go), null when no message
// could be made.
Status lbConnInstTellAssigned(LbProcessor* processor, LbConnInst* chosen, uint32_t timeoutMs,
                              LbPeer** lost);

// Chooses an instance among candidates within remainingMs (counted from now, monotonic ms),
// launching or waiting as needed; on 0 *chosen holds one more pending client. Runs inside the
// cluster lock. parkTicket null: the wait
// is on this thread; else a client with time left that nothing can take is not waited for:
// LB_E_WAIT_FOR_CAPACITY, with the wait list's ticket read before the choice that found nothing.
Status lbClusterChooseOrLaunch(LbProcessor* processor, StatusSink* sink, uint32_t remainingMs, uint64_t now,
                               LbListNode* candidates, const LbRequestParams* request,
                               uint64_t* parkTicket, LbConnInst** chosen);

// Capacity for one more client came free in the cluster: its waiting client (on its thread) and
// its longest parked one look again. Takes no lock a placement holds.
void lbClusterCapacityFreed(LbCluster* cluster);

// Copies a text into an answer's field of LB_ANSWER_UNITS units; HQ_E_BUFFER_TOO_SMALL for a
// longer one (the field is then unchanged).
Status lbAnswerTextCopy(const char16_t* text, uint64_t length, char16_t* to, uint32_t* toLength);
// Every connection instance of the cluster's servers that the caller may read and whose SVID
// matches (svid null: servers without one). *out: a list the caller frees (lbalgListFree).
Status lbClusterListCandidateServers(LbCluster* cluster, const char16_t* svid, uint32_t svidLength,
                                     LbListNode** out);

}  // namespace hq
