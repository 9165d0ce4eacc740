/*
 * Collects the opening frame of a remote call in bridge.preread and then passes the connection to
 * the runtime. gatherRemoteCallHello installs the two callbacks and arms the connection;
 * helloDataReady adds what has arrived and hands over once nothing is missing. Failures, and an
 * abort, end the connection instead.
 */
#include "platform/extensions/hqruxsam/runtime_opening.h"

#include "hq/hqruxsam.h"
#include "platform/extensions/hqruxsam/bridge_conversation.h"
#include "platform/extensions/hqruxsam/connection.h"
#include "platform/rux/wire/opening_bytes.h"

namespace hq {
namespace {

// Hands the connection over; a failure ends it.
void handOver(ConnectionImpl& connection, BridgeState& bridge) {
  // Detached first, so that the hello callbacks no longer serve a connection the runtime takes
  // over.
  connection.record = nullptr;
  if (Status status = handOverToRuntime(connection, bridge.preread)) connection.end(status);
}

void helloDataReady(ListenerService* listener, ListenerEvent* event) {
  auto* connection = static_cast<ConnectionImpl*>(
      listener->findConnection(HQ_CONN_FIND_HELD, event->connectionId));
  if (!connection) return;
  listener->releaseFound(connection);
  BridgeState& bridge = bridgeStateOf(*connection->bridge);
  std::vector<uint8_t>& bytes = bridge.preread;
  size_t have = bytes.size();
  // Grown by what is missing, then cut back to what came: with 10 bytes held, 6 missing and 4
  // read, the size goes to 16 and then 14.
  bytes.resize(have + wire::openingFrameMissing(bytes));
  uint64_t count = bytes.size() - have;
  Status status = connection->readNow(bytes.data() + have, &count);
  bytes.resize(have + count);
  if (status != HQ_OK) connection->end(status);
  else if (wire::openingFrameMissing(bytes) == 0) handOver(*connection, bridge);
  // Comes last because connection and its bridge state are used up to here.
  connection->release();
}

void helloAbort(ListenerService* listener, ListenerEvent* event, StatusSink*) {
  ListenerConnection* connection = listener->findConnection(HQ_CONN_FIND_HELD, event->connectionId);
  if (!connection) return;
  listener->releaseFound(connection);
  static_cast<ConnectionImpl*>(connection)->end(HQ_E_CLOSED);
  connection->release();
}

}  // namespace

void gatherRemoteCallHello(ConnectionImpl& connection, BridgeState& bridge) {
  // The bytes read along with the Bridge request may already complete the frame; there is then
  // nothing to wait for.
  if (wire::openingFrameMissing(bridge.preread) == 0) return handOver(connection, bridge);
  bridge.helloRecord.dataReady = helloDataReady;
  bridge.helloRecord.abort = helloAbort;
  connection.record = &bridge.helloRecord;
  connection.firstMessageGoesOn();
  if (connection.rearm(0) != HQ_OK) connection.end(HQ_E_SOCKET);
}

}  // namespace hq
