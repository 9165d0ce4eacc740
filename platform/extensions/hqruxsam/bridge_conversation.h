// The listener's side of a Bridge conversation: what it keeps beside the request (its fields, the
// sinks of messages for the client), and how it goes on once the Bridge handler has accepted the
// request (the entries in their order, the refusal and redirect answers, or the runtime).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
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
  // Wipes the secret and the packet that holds it; releases the credential if the connection's
  // end did not.
  ~BridgeState();
  BridgeState(const BridgeState&) = delete;
  BridgeState& operator=(const BridgeState&) = delete;

  BridgeConversation conversation;
  BridgeRequestDetails details;
  BridgeFields fields;
  std::vector<uint8_t>* packet;
  std::vector<uint8_t> preread;  // what the client sent after its request
  StatusSink* entrySink = nullptr;  // findServer's and the entries' call context's, for the client
  // Where the conversation is. While the entries run, a fail from another thread (a launched
  // server connecting back early) is kept aside and acted on once they are done; while it waits
  // for the hand-over, whichever ends the wait first (fail from any thread, the deadline, the
  // client's end) decides, under the mutex. Parked: the handler resumes it (its entries run
  // again, on the thread that resumed it).
  enum class Stage { Entries, Parked, Waiting, Settled };
  std::mutex mutex;
  Stage stage = Stage::Entries;
  std::thread::id entriesThread = std::this_thread::get_id();
  Status lateStatus = 0;
  bool lateHandOver = false;
  bool refuseAtEnd = false;  // the wait ended refused: the answer goes at the connection's end
  // The own Rux port's record while the remote-call hello is gathered.
  ConversationRecord helloRecord;
};

// The state a conversation belongs to.
BridgeState& bridgeStateOf(BridgeConversation& conversation);

// After the Bridge handler returned 0: runs the entries the handler and findServer set, in their
// order, and answers a refusal; a conversation without findServer goes to the runtime.
void settleBridge(ConnectionImpl& connection, BridgeState& bridge);

// A parked conversation's next run, on a callback thread: obtainServer again, and what follows it
// as after the first run. Nothing runs for a connection that ended meanwhile.
void resumeBridge(ConnectionImpl& connection, BridgeState& bridge);

// The listener's own end of a wait for the hand-over (HQ_E_TIMEOUT at the deadline, HQ_E_CLOSED
// when the client went): the client is refused, unless the wait ended already; at the deadline
// the handler hears of it first (handOverTimedOut).
void bridgeWaitEnded(BridgeState& bridge, Status status);

// At the connection's end, once no one holds it: the credential is released, and a wait that
// ended refused sends its refusal.
void bridgeFarewell(ConnectionImpl& connection, BridgeState& bridge);

// The socket leaves the listener (closed here without a shutdown, which would reach the runtime's
// copy) and the runtime serves remote calls on it, reading `preread` first. The one place that
// decides what kind of stream the runtime gets.
Status handOverToRuntime(ConnectionImpl& connection, const std::vector<uint8_t>& preread);

}  // namespace hq
