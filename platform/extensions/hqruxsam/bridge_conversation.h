// The listener's side of a Bridge conversation: what it keeps beside the request (its fields, the
// sinks of messages for the client), and how it goes on once the Bridge handler has accepted the
// request (the entries in their order, the refusal and redirect answers, or the runtime).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hq/hqruxsam.h"
#include "platform/extensions/hqruxsam/bridge_fields.h"

namespace hq {

class ConnectionImpl;

struct BridgeState {
  // A request whose fields are malformed is failed at once (HQ_E_BRIDGE_FIELD): the handler still
  // runs, and the client gets the refusal.
  BridgeState(ConnectionImpl* connection, std::vector<uint8_t>* request,
              std::vector<uint8_t> preread);
  ~BridgeState();  // wipes the secret and the packet that holds it
  BridgeState(const BridgeState&) = delete;
  BridgeState& operator=(const BridgeState&) = delete;

  BridgeConversation conversation;
  BridgeRequestDetails details;
  BridgeFields fields;
  std::vector<uint8_t>* packet;
  std::vector<uint8_t> preread;  // what the client sent after its request
  StatusSink* entrySink = nullptr;  // findServer's and the entries' call context's, for the client
  bool settled = false;  // the entries have run; a later fail ends the connection itself
};

// After the Bridge handler returned 0: runs the entries the handler and findServer set, in their
// order, and answers a refusal; a conversation without findServer goes to the runtime.
void settleBridge(ConnectionImpl& connection, BridgeState& bridge);

// The socket leaves the listener (closed here without a shutdown, which would reach the runtime's
// copy) and the runtime serves remote calls on it, reading `preread` first. The one place that
// decides what kind of stream the runtime gets.
Status handOverToRuntime(ConnectionImpl& connection, const std::vector<uint8_t>& preread);

}  // namespace hq
