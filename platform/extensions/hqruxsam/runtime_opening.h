// The own Rux port: after a Bridge request that names no server come the remote-call opening and
// hello, which the runtime must have before it decides who calls. They are gathered here on
// readiness events, under the connection's first-message deadline and in its port's place, so
// that a caller that never logs in holds neither a thread nor more than its place.
#pragma once

namespace hq {

class ConnectionImpl;
struct BridgeState;

// Hands the connection to the runtime once bridge.preread holds the opening and hello; until
// then the connection reads on readiness into it.
void gatherRemoteCallHello(ConnectionImpl& connection, BridgeState& bridge);

}  // namespace hq
