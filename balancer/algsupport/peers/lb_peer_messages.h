// Peer messages: the UTF-16 XML texts one hatcher of a cluster sends another through
// LoadBalance.ServerChanged, their writer, their parser and the splitting of the instance keys
// they carry (docs/protocols.md, "Peer messages"). Every value written is XML-escaped, so no id,
// host or user name can add an element; the parser refuses a document type declaration, and a
// UUID text shorter than 36 units makes the message invalid.
#pragma once

#include <cstdint>

#include "balancer/model/lb_opcodes.h"
#include "balancer/model/records/lb_records.h"
#include "hq/call_ctx.h"
#include "hq/status.h"

namespace hq {

// The state of one instance as an INITINFO message's Data carries it.
struct PeerInstanceState {
  uint32_t state = 0;
  uint8_t uuid[16] = {};
  int32_t currentClients = 0;
  int32_t pendingClients = 0;
  int32_t totalClients = 0;
  // FailedTO as sent: realtime milliseconds, 0 for none; lbRealtimeToDeadlineMs (lb_clock.h)
  // makes it a local deadline.
  uint64_t retryAt = 0;
};

// What the Data element held.
inline constexpr uint32_t LB_DATA_NONE_OR_UUID = 0;
inline constexpr uint32_t LB_DATA_INSTANCE = 1;
inline constexpr uint32_t LB_DATA_NUMBER = 2;

// One parsed message, from the processor's pool; freed with lbalgPeerMessageDestroy. Texts are
// runtime strings (null when the element was absent).
struct PeerMessage {
  uint32_t tag = LB_RECORD_TAG;
  LbProcessor* processor = nullptr;
  RuxString* peerId = nullptr;  // PeerID or HatcherID, the later one
  RuxString* clusterId = nullptr;
  RuxString* serverId = nullptr;
  RuxString* connId = nullptr;
  uint32_t opcode = 0;  // the last Opcode element; 0 when none
  uint32_t dataKind = LB_DATA_NONE_OR_UUID;
  uint32_t number = 0;                       // LB_DATA_NUMBER
  PeerInstanceState* instance = nullptr;     // LB_DATA_INSTANCE
  char16_t* uuidText = nullptr;              // 36 units, not terminated: Data starting with UUID
};

// The message of `opcode` about `instance` into *out (a runtime string of ctx the caller frees),
// or *out null for an opcode that has none (2, 13, 15, outside 1 to 21). `data` is the opcode's
// value (Status, NewParent, OldHost, the PENDINGEXPIRED number) or null. The header is the
// HatcherID form when the instance's peer speaks version 0 (then opcodes 12, 14 and 16 to 20 are
// HQ_E_INVALID_ARG). LB_E_PEER_NOT_CONNECTED while the processor is not running.
Status lbalgBuildPeerMessage(LbProcessor* processor, CallCtx* ctx, LbConnInst* instance,
                             uint32_t opcode, const PeerMsgValue* data, RuxString** out);

// Parses a received message: LB_E_PEER_MESSAGE_INVALID for text that is not XML (or carries a
// document type declaration, or a UUID text of fewer than 36 units), HQ_E_NOMEM.
Status lbalgParsePeerMessage(LbProcessor* processor, const RuxString* text, PeerMessage** out);
void lbalgPeerMessageDestroy(PeerMessage* message);

// Splits an instance key "first_!second_#third" at the first "_!", then at "_#" (outputs start
// null; empty parts are not made). Runtime strings of ctx the caller frees.
Status lbalgSplitInstanceKey(CallCtx* ctx, const RuxString* key, RuxString** first,
                             RuxString** second, RuxString** third);

}  // namespace hq
