#include "platform/extensions/hqruxsam/runtime_opening.h"

#include <algorithm>

#include "hq/hqruxsam.h"
#include "platform/extensions/hqruxsam/bridge_conversation.h"
#include "platform/extensions/hqruxsam/connection.h"
#include "platform/rux/wire/opening_bytes.h"

namespace hq {
namespace {

// Hands the connection over; a failure ends it.
void handOver(ConnectionImpl& connection, BridgeState& bridge) {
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
  // The bytes kept grow with what came, never to what the hello says it will be: a caller that
  // announces a large hello and sends little holds little.
  uint8_t chunk[4096];
  Status status = HQ_OK;
  for (size_t missing = wire::openingFrameMissing(bytes); missing != 0;
       missing = wire::openingFrameMissing(bytes)) {
    uint64_t count = std::min(missing, sizeof chunk);
    status = connection->readNow(chunk, &count);
    if (status != HQ_OK || count == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + count);
  }
  if (status != HQ_OK) connection->end(status);
  else if (wire::openingFrameMissing(bytes) == 0) handOver(*connection, bridge);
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
  if (wire::openingFrameMissing(bridge.preread) == 0) return handOver(connection, bridge);
  bridge.helloRecord.dataReady = helloDataReady;
  bridge.helloRecord.abort = helloAbort;
  connection.record = &bridge.helloRecord;
  connection.firstMessageGoesOn();
  if (connection.rearm(0) != HQ_OK) connection.end(HQ_E_SOCKET);
}

}  // namespace hq
