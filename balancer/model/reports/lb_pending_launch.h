// The end of a launch that a placed client was waiting for, when the launch failed: the client is
// no longer pending, and the instance is not started again for a minute.
#pragma once

#include "balancer/model/records/lb_records.h"
#include "hq/status.h"

namespace hq {

// With the instance locked (with its parent): lowers the pending counts the waiting client left
// on the instance, its parent, their machines and the cluster (none below 0), marks the instance
// failed with a retry 60 s ahead (unless each client launches its own server and the instance has
// no parent, or it is a grid node's own instance), and wakes the timer. LB_E_SERVER_ENDED fails the server's other instances too;
// LB_E_SERVER_UNAVAILABLE counts a timed-out client. The peer protocol calls it for a child's
// LB_OP_STATUS as well.
void lbConnInstLowerPending(LbConnInst* instance, Status launchStatus);

}  // namespace hq
