// The protocol handlers of the listen ports and their registration with the listener service,
// once per protocol kind for the life of the state.
#pragma once

#include <cstdint>

#include "hq/hqruxsam.h"
#include "hq/status.h"

namespace hq {

struct HatcherState;

// The handlers the listener calls with each new connection of their protocol.
Status shtcBridgeAccept(ProtocolBinding* binding, ListenerConnection* connection);
Status shtcCallbackAccept(ProtocolBinding* binding, ListenerConnection* connection);
Status shtcOperatorAccept(ProtocolBinding* binding, ListenerConnection* connection);
Status shtcUuidAccept(ProtocolBinding* binding, ListenerConnection* connection);

// Registers the binding of kind (Bridge, Connect Back, Operator; any other kind gets the UUID
// binding) unless the state has one for that kind already. The listener service's status.
Status shtcProtocolBind(HatcherState* state, uint32_t kind);

}  // namespace hq
