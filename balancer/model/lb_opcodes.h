// The events of a cluster's instances: the opcodes of the peer messages and, with the same
// numbers, the codes the processor passes to the algorithm's notify slot.
#pragma once

#include <cstdint>

#include "hq/rux_data.h"

namespace hq {

enum LbPeerOpcode : uint32_t {
  LB_OP_CLIENTASSIGNED = 1,
  LB_OP_RESERVED2 = 2,
  LB_OP_INITINFO = 3,
  LB_OP_CLIENTREMOVED = 4,
  // LB_OP_CLEAR = 5 is in balancer/processor/counters/lb_counters.h, beside the clear it names.
  LB_OP_CLIENTADDED = 6,
  LB_OP_SERVERDATA = 7,
  LB_OP_SHUTDOWN = 8,
  LB_OP_RETRYEXPIRED = 9,
  LB_OP_STARTED = 10,
  LB_OP_PENDINGEXPIRED = 11,
  LB_OP_STATUS = 12,
  LB_OP_CLUSTERSTART = 13,
  LB_OP_NEWPARENT = 14,
  LB_OP_IDLE = 15,
  LB_OP_PROCESSADDED = 16,
  LB_OP_PROCESSENDED = 17,
  LB_OP_HOSTNAMEUPDATE = 18,
  LB_OP_REGISTERED = 19,
  LB_OP_NEWPARENTNOTICE = 20,
  LB_OP_REFRESH = 21,
};

// The messages a version-0 peer (LoadBalance_1_0) knows: their text carries the HatcherID form.
inline bool lbHasHatcherIdForm(uint32_t opcode) {
  return opcode == LB_OP_CLIENTASSIGNED || (opcode >= LB_OP_INITINFO && opcode <= LB_OP_PENDINGEXPIRED) ||
         opcode == LB_OP_REFRESH;
}

// The value that goes with an opcode (a message's Data, or a notify's data record).
inline constexpr uint32_t LB_VALUE_TEXT = 1;
inline constexpr uint32_t LB_VALUE_NUMBER = 2;
struct PeerMsgValue {
  uint32_t kind = LB_VALUE_NUMBER;
  int64_t number = 0;
  const char16_t* text = nullptr;
  uint32_t textLength = 0;
};

// The server data record an algorithm formats (formatServerData): kind 1 is a launch time in
// seconds, kind 4 the resource a server process works on (not terminated; resourceLength units).
inline constexpr uint32_t LB_SERVER_DATA_LAUNCH_TIME = 1;
inline constexpr uint32_t LB_SERVER_DATA_RESOURCE = 4;
struct LbServerData {
  uint32_t kind = LB_SERVER_DATA_LAUNCH_TIME;
  double value = 0;
  const char16_t* resource = nullptr;
  uint32_t resourceLength = 0;
};

// The longest resource name the balancer keeps, in UTF-16 units: a longer one, from a server's
// report, a peer or a client's request, is refused with LB_E_RESOURCE_TOO_LONG rather than cut,
// since a cut name could match another resource.
inline constexpr uint32_t LB_RESOURCE_MAX_UNITS = 256;

}  // namespace hq
