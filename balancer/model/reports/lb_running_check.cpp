/*
 * Passes the running check on to the server's processor and reads the Bridge endpoint's local
 * instance, null without an endpoint.
 */
#include "balancer/model/reports/lb_running_check.h"

#include "balancer/model/records/lb_records.h"
#include "balancer/processor/lifecycle/lb_state.h"

namespace hq {

Status lbServerRunningCheck(const LbServer* server) { return lbProcessorCheckRunning(server->processor); }

LbConnInst* lbServerBridgeInstance(const LbServer* server) {
  return server->bridgeEndpoint ? server->bridgeEndpoint->localInstance : nullptr;
}

}  // namespace hq
