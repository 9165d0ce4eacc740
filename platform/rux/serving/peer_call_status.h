// The status a remote interface answers when the transport failed rather than the method
// (docs/protocols.md, "Peer calls and their statuses"): what the peer protocol branches on.
#pragma once

#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq::rux {

// HQ_E_CLIENT_TIMEOUT for no answer in time, HQ_E_NONE_AVAILABLE for a connection that ended (or
// a component the peer no longer serves), HQ_E_PROCESS_SHUTDOWN as it came (a peer that is
// stopping takes no new caller), HQ_E_RUX_NO_INTERFACE as it came when `query` is set, and
// HQ_E_PEER_CALL_FAILED for anything else (a frame not as described, a refused login or class).
// HQ_OK stays HQ_OK.
Status peerCallStatus(Status transport, bool query = false);

// The status an exception a peer raised stands for: ProcessShutdown, LoadBalanceError and
// lbNoReconnectPortsAvailable by their ids, HQ_E_PEER_CALL_FAILED for any other.
Status peerExceptionStatus(const RuxUuid& exceptionId);

}  // namespace hq::rux
