/*
 * Folds the many ways a remote call can fail into the few statuses a caller branches on, one
 * function starting from a transport status, the other from a peer's exception id.
 */
#include "platform/rux/serving/peer_call_status.h"

#include "hq/rux_remote.h"

namespace hq::rux {

Status peerCallStatus(Status transport, bool query) {
  switch (transport) {
    case HQ_OK:
      return HQ_OK;
    case HQ_E_TIMEOUT:
    case HQ_E_CLIENT_TIMEOUT:
      return HQ_E_CLIENT_TIMEOUT;
    case HQ_E_CLOSED:
    case HQ_E_NONE_AVAILABLE:
    case HQ_E_RUX_COMPONENT_GONE:
      return HQ_E_NONE_AVAILABLE;
    case HQ_E_PROCESS_SHUTDOWN:
      return HQ_E_PROCESS_SHUTDOWN;
    // Only a query asks whether an interface exists, so only there is this an answer; for a call
    // it is one more failure.
    case HQ_E_RUX_NO_INTERFACE:
      return query ? HQ_E_RUX_NO_INTERFACE : HQ_E_PEER_CALL_FAILED;
    default:
      return HQ_E_PEER_CALL_FAILED;
  }
}

Status peerExceptionStatus(const RuxUuid& exceptionId) {
  if (exceptionId == kRuxProcessShutdownException) return HQ_E_PROCESS_SHUTDOWN;
  if (exceptionId == kRuxLoadBalanceErrorException) return HQ_E_LOAD_BALANCE_ERROR;
  if (exceptionId == kRuxNoReconnectPortsException) return HQ_E_LB_NO_RECONNECT_PORTS;
  return HQ_E_PEER_CALL_FAILED;
}

}  // namespace hq::rux
