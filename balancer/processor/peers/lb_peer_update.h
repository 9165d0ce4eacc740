// Applying a peer message: what the hatchers of a cluster tell each other about their instances
// (opcodes 1 to 21), once the message is parsed. The cluster and instance lookups run under the
// refresh lock held shared (the instance lists change only under it held exclusively); the
// opcodes change the instance under its lock (parent first), the machine counts under the
// machine's lock, and the cluster's counters by atomic operations that never take them below 0.
#pragma once

#include <algorithm>
#include <cstdint>

#include "balancer/algsupport/peers/lb_peer_messages.h"
#include "balancer/model/records/lb_records.h"
#include "hq/call_ctx.h"
#include "hq/status.h"

namespace hq {

// One message on its way through the handler.
struct LbPeerUpdate {
  LbProcessor* processor = nullptr;
  CallCtx* caller = nullptr;  // the call's context: its session is the sender's identity
  const PeerMessage* message = nullptr;
  const RuxString* xml = nullptr;  // the text as received: the algorithm's, and forwarded as is
  LbCluster* cluster = nullptr;
  LbConnInst* instance = nullptr;
  // What the algorithm is told: target null means the instance (its parent when it has one, the
  // cluster is not pooled and the message is not a server's data); told 0 means nobody is.
  LbConnInst* target = nullptr;
  uint32_t code = 0;
  uint8_t told = 1;
};

// Everything after the parse: the cluster, the instance, the caller check, the sender's next
// contact, the opcode, the algorithm and the closing log line. The status is the caller's to
// record on its context.
Status lbPeerUpdateApply(LbProcessor* processor, CallCtx* caller, const PeerMessage* message,
                         const RuxString* xml);

// The opcodes applied under the instance lock (held with its parent's by the caller).
Status lbPeerUpdateRow(LbPeerUpdate* update);
// INITINFO: the whole state of one of the sender's instances, or of a process under one
// (process: the process's UUID, null for the plain form).
Status lbPeerUpdateInitInfo(LbPeerUpdate* update, const uint8_t* process);
// PROCESSENDED: the process of the message's UUID under the instance has ended.
Status lbPeerUpdateProcessEnded(LbPeerUpdate* update);
// NEWPARENT, with no instance lock: the sender names the new parent, or leaves.
Status lbPeerUpdateNewParent(LbPeerUpdate* update);
// HOSTNAMEUPDATE, with no instance lock: a peer's machine has a new name. update->instance is
// the instance the algorithm is told about afterwards (null: nobody is told).
Status lbPeerUpdateHostName(LbPeerUpdate* update);

// The text of the Data element `name` of the received message as a terminated pool copy, or
// HQ_E_INVALID_ARG when the message has none (*text empty).
Status lbPeerUpdateDataText(LbPeerUpdate* update, const char16_t* name, uint32_t length, LbText* text);

// Changes of a machine's client counts, each under the machine's lock and traced with its text.
enum LbMachineCount : uint32_t {
  LB_MACHINE_PENDING_UP,    // "Host %.*s pending count raised to %u"
  LB_MACHINE_PENDING_DOWN,  // "Host %.*s pending count lowered to %u", not below 0
  LB_MACHINE_CURRENT_UP,    // current and total + 1: "Host %.*s current count raised to %u"
  LB_MACHINE_CURRENT_DOWN,  // "Host %.*s current count lowered to %u", not below 0
};
void lbPeerMachineCount(LbProcessor* processor, LbMachine* machine, LbMachineCount change);
// The machine's pending count lowered by `by`, not below 0 ("Host %.*s pending count set to %u").
void lbPeerMachinePendingLower(LbProcessor* processor, LbMachine* machine, int32_t by);
// INITINFO's changes of all three counts ("... raised (INITINFO) to %u"); a change may be negative
// (a count sent again), and no count goes below 0.
void lbPeerMachineInitInfo(LbProcessor* processor, LbMachine* machine, int32_t current, int32_t pending,
                           int32_t total);

// A client count moved by delta, kept within 0 and the largest count.
inline int32_t lbCountAdd(int32_t count, int64_t delta) {
  return int32_t(std::clamp<int64_t>(int64_t(count) + delta, 0, INT32_MAX));
}

// Whether the instance's cluster is a pool.
bool lbPeerUpdatePooled(const LbCluster* cluster);

}  // namespace hq
