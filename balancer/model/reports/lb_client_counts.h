// What the reports of a server's clients share: the instance a launched server names by its UUID,
// the machine's client counts, counter cells that never fall below 0, telling the algorithm and
// the peers of a change, and the log line each report ends with.
#pragma once

#include <cstdint>

#include "balancer/model/records/lb_record_reads.h"
#include "balancer/model/records/lb_records.h"
#include "hq/host_map.h"
#include "hq/status.h"

namespace hq {

// The instance registered under key, resolved within server. A key nobody registered: HQ_OK with
// *instance and *node null. An id the server does not know: LB_MSG_CLUSTER_NOT_FOUND logged at
// ERROR with the id, the entry let go, HQ_E_INVALID_ARG. Otherwise *node is held until
// lbUuidMapUnhold.
Status lbClientResolve(LbServer* server, const uint8_t key[16], MapNode** node, LbConnInst** instance);

// Lowers the cell by `by`, never below 0, in one atomic update.
void lbCellLower(LbCounterCell& cell, int64_t by = 1);

// A count lowered by one only while it is positive (a peer's update may already have taken it).
// True when it was lowered.
inline bool lbCountLower(int32_t& count) {
  if (count <= 0) return false;
  --count;
  return true;
}

// One of the instance's pending clients is pending no more (it arrived, or the process it was sent
// to ended): the instance's, its machine's, the cluster's and its parent's counts fall by one, and
// the oldest expiry stamp of each goes. The instance is locked.
void lbClientEndPending(LbServer* server, LbConnInst* instance);

// The counts of lbClientEndPending without the stamps: a client counted pending but never given
// an expiry (its placement failed after the count rose). The instance is locked.
void lbClientLowerPending(LbServer* server, LbConnInst* instance);

// The machine's counts under its lock (taken inside the instance lock), each change traced.
void lbMachineClientIn(LbProcessor* processor, LbMachine* machine);
void lbMachineLowerCurrent(LbProcessor* processor, LbMachine* machine);
void lbMachineLowerPending(LbProcessor* processor, LbMachine* machine);

// Tells the algorithm `code` and the peers `opcode` about the instance, after its lock is let go:
// a process instance of a logical server that is not pooled is told as its parent. The first
// failure is returned.
Status lbClientTell(LbServer* server, LbConnInst* instance, uint32_t code, uint32_t opcode);

// The report's closing DEBUG line (LB_MSG_CLIENT_ADDED, _REMOVED or _DISCONNECTED): the logical
// server's name, the cluster id, the machine's name and the endpoint's port.
void lbClientLogDone(LbServer* server, const LbConnInst* instance, uint32_t msgId);

}  // namespace hq
