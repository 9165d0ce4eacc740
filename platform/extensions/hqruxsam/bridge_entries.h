// The order in which the listener calls the entries of a Bridge conversation once its handler
// accepted the request (docs/protocols.md, "Bridge conversation"), apart from the sockets so
// that it can be driven by a recording double of the core.
#pragma once

#include "hq/hqruxsam.h"
#include "hq/status.h"

namespace hq {

struct CallCtx;

// Where the entries' call context comes from: made when an entry first needs one, its sink the
// conversation's sink of messages for the client.
class BridgeContextSource {
 public:
  // Null, with the reason in *status, when no context can be had.
  virtual CallCtx* context(Status* status) = 0;

 protected:
  ~BridgeContextSource() = default;
};

struct BridgeOutcome {
  enum Kind {
    Refused,     // `status` goes to the client with the messages posted for it
    Answered,    // an entry sent the client its answer
    Waiting,     // a server was obtained; it takes the client
    Parked,      // obtainServer parked the conversation: its handler resumes it
    Unanswered,  // no entry answered nor obtained a server: the connection just ends
  } kind;
  Status status = 0;
};

// Runs findServer and the entries it set. After each: HQ_E_NO_MORE (or replied set) means the
// entry answered the client; a final status given through fail, else a nonzero status, refuses.
// reply runs before obtainServer when both are set, which runs only when reply neither answered
// nor refused; clientAttach once a server was obtained. relisten is the caller's, at the end.
BridgeOutcome runBridgeEntries(BridgeConversation& conversation, StatusSink* sink,
                               BridgeContextSource& contexts);
// A parked conversation's next run: obtainServer again, and clientAttach once it obtained a server.
BridgeOutcome resumeBridgeEntries(BridgeConversation& conversation, BridgeContextSource& contexts);

}  // namespace hq
