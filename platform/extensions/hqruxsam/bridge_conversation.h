// The listener's side of a Bridge conversation: what it keeps beside the request, and how it goes
// on once the Bridge handler has accepted the request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hq/hqruxsam.h"

namespace hq {

class ConnectionImpl;

struct BridgeState {
  BridgeState(ConnectionImpl* connection, const std::vector<uint8_t>& request,
              std::vector<uint8_t> preread);
  ~BridgeState();
  BridgeState(const BridgeState&) = delete;
  BridgeState& operator=(const BridgeState&) = delete;

  BridgeConversation conversation;
  std::vector<uint8_t> preread;  // what the client sent after its request
};

// After the Bridge handler returned 0: ends a refused conversation, goes to findServer when the
// handler set it, else hands the connection to the runtime.
void settleBridge(ConnectionImpl& connection, BridgeState& bridge);

// The socket leaves the listener (closed here without a shutdown, which would reach the runtime's
// copy) and the runtime serves remote calls on it, reading `preread` first. The one place that
// decides what kind of stream the runtime gets.
Status handOverToRuntime(ConnectionImpl& connection, const std::vector<uint8_t>& preread);

}  // namespace hq
