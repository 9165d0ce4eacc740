// What the Bridge protocol's entries share: the gate on the host server's state, the refusal of
// a request, and the entries the request handler gives a conversation.
#pragma once

#include "hq/hqruxsam.h"
#include "hq/status.h"
#include "hq/status_sink.h"

namespace hq {

struct HatcherState;

// HQ_OK when the host server takes work; else the refusal (logged at ERROR and INFO): no server
// runtime or state 8 SHTC_E_NOT_ACCEPTING_WORK, state 4 SHTC_E_REFUSED_STATE4, state 6
// SHTC_E_REFUSED_STATE6.
Status shtcBridgeStateGate(HatcherState* state);

// Refuses the request with `status`: the conversation's final status, a reply sink holding the
// status (and SHTC_E_NOT_ACCEPTING_WORK after it) for the client, SHTC_E_NOT_ACCEPTING_WORK
// logged at INFO.
void shtcBridgeRefuse(HatcherState* state, BridgeConversation* conversation, Status status);

// The findServer entry of a request on a port that lists servers: chooses the server definition
// and sets the later entries.
Status shtcBridgeFindServer(BridgeConversation* conversation, StatusSink* sink);

}  // namespace hq
