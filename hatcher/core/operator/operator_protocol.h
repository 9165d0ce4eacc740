// The Operator protocol: a line-mode telnet conversation with the running Server Hatcher. One
// password line, then the commands "?", "help", "quit", "bye" and "refresh".
//
// The hosting program's listen-port code registers it for protocol kind 4 (HQ_PROTO_OPERATOR)
// with a ProtocolBinding whose context is the HatcherState:
//   state->operatorBinding = {shtcOperatorAccept, state};
//   listener->registerHandler(HQ_PROTO_OPERATOR, &state->operatorBinding);
#pragma once

#include <cstdint>

#include "hq/hqruxsam.h"
#include "hq/status.h"

namespace hq {

struct HatcherState;

// What "bye" and "refresh" call on the Server Hatcher's own component, as an internal caller.
// Each returns the command's status: 0 when the component took the stop or finished the
// refresh.
struct OperatorAdministration {
  Status (*stopServer)(HatcherState* state);
  Status (*refresh)(HatcherState* state);
};

// The calls shtcOperatorAccept's conversations make.
const OperatorAdministration* shtcOperatorAdministration();

// The handler of the Operator protocol (binding->context: the HatcherState). 0 when the
// conversation took the connection; any other status refuses it.
Status shtcOperatorAccept(ProtocolBinding* binding, ListenerConnection* connection);

// The same with the administration calls given (a test runs commands against its own).
Status shtcOperatorAcceptWith(ProtocolBinding* binding, ListenerConnection* connection,
                              const OperatorAdministration* administration);

}  // namespace hq
