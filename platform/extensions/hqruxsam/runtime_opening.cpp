#include "platform/extensions/hqruxsam/runtime_opening.h"

#include <algorithm>
#include <cstring>

#include "hq/hqruxsam.h"
#include "platform/extensions/hqruxsam/bridge_conversation.h"
#include "platform/extensions/hqruxsam/connection.h"
#include "platform/rux/wire/wire_limits.h"

namespace hq {
namespace {

constexpr size_t kHelloHeaderEnd = wire::kOpeningSize + wire::kFrameHeaderSize;

uint32_t littleEndian32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
         uint32_t(bytes[3]) << 24;
}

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
  size_t have = bytes.size();
  bytes.resize(have + remoteCallHelloMissing(bytes));
  uint64_t count = bytes.size() - have;
  Status status = connection->readNow(bytes.data() + have, &count);
  bytes.resize(have + count);
  if (status != HQ_OK) connection->end(status);
  else if (remoteCallHelloMissing(bytes) == 0) handOver(*connection, bridge);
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

size_t remoteCallHelloMissing(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return kHelloHeaderEnd;
  size_t mark = std::min(bytes.size(), sizeof wire::kOpeningMark);
  if (std::memcmp(bytes.data(), wire::kOpeningMark, mark) != 0) return 0;
  if (bytes.size() < kHelloHeaderEnd) return kHelloHeaderEnd - bytes.size();
  uint32_t body = littleEndian32(bytes.data() + wire::kOpeningSize);
  if (body > wire::kMaxFrameBodyBeforeWelcome) return 0;
  size_t whole = kHelloHeaderEnd + body;
  return bytes.size() < whole ? whole - bytes.size() : 0;
}

void gatherRemoteCallHello(ConnectionImpl& connection, BridgeState& bridge) {
  if (remoteCallHelloMissing(bridge.preread) == 0) return handOver(connection, bridge);
  bridge.helloRecord.dataReady = helloDataReady;
  bridge.helloRecord.abort = helloAbort;
  connection.record = &bridge.helloRecord;
  connection.firstMessageGoesOn();
  if (connection.rearm(0) != HQ_OK) connection.end(HQ_E_SOCKET);
}

}  // namespace hq
