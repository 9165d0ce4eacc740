/*
 * Looks up reported connections, and picks the peer text and the logger for records about them.
 */
#include "hatcher/core/operator/operator_peer.h"

#include "hatcher/core/hatcher_state.h"
#include "hq/text.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"

namespace hq {

PeerText shtcPeerText(const HatcherState* state, const ListenerConnection* connection) {
  if (state->maskIdentities) return {static_cast<int>(textLength(kMaskedAddress)), kMaskedAddress};
  // A missing address becomes an empty text rather than null, so callers can pass it to the log
  // unchecked.
  if (!connection->peerAddress) return {0, u""};
  return {static_cast<int>(connection->peerAddressLength), connection->peerAddress};
}

Logger* shtcDetachedLogger() {
  if (!hqKernel || !hqKernel->loggerService()) return nullptr;
  return hqKernel->loggerService()->defaultLogger();
}

ListenerConnection* shtcFindReported(ListenerService* listener, ListenerEvent* event) {
  ListenerConnection* connection = listener->findConnection(HQ_CONN_FIND_HELD, event->connectionId);
  if (!connection) {
    HQ_LOG_MSG(shtcDetachedLogger(), LOG_INFO, HQ_MSG_CONNECTION_400, 0, u"", event->connectionId);
    return nullptr;
  }
  // Ends only the use of the table entry; the connection itself stays held, and the caller must
  // release it.
  listener->releaseFound(connection);
  return connection;
}

}  // namespace hq
