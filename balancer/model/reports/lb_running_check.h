// The checks every entry of a server's record makes before it touches the model: the processor
// must be running, and the server must have the Bridge instance the entries work on.
#pragma once

#include "hq/status.h"

namespace hq {

class LbServer;
struct LbConnInst;

// 0 while the server's processor runs; otherwise the status of the state found (a busy state lock
// reads as LB_E_STATE_STOPPED), logged by id at ERROR on the runtime logger. Never waits.
Status lbServerRunningCheck(const LbServer* server);

// The server's own Bridge instance: the local instance of its Bridge endpoint. Null when the
// server's construction ended before it had one; the entries then answer HQ_E_INVALID_ARG.
LbConnInst* lbServerBridgeInstance(const LbServer* server);

}  // namespace hq
