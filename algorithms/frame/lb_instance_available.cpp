/*
 * Judges an instance by its state, then by its endpoint and server definition, testing each
 * pointer before following it, so that an incompletely linked record counts as unavailable.
 */
#include "algorithms/frame/lb_instance_available.h"

#include "hatcher/config/logical_server_def.h"

namespace hq {

bool lbalgInstanceAvailable(const LbConnInst* instance) {
  const uint32_t state = instance->state;
  if (state == LB_INST_FAILED || state == LB_INST_STOPPING || state == LB_INST_REMOTE) return false;
  const LbEndpoint* endpoint = instance->endpoint;
  if (!endpoint || !endpoint->hasConnection || !endpoint->server) return false;
  const LbServerDefCopy* definition = endpoint->server->definition;
  if (!definition || !definition->valid) return false;
  // A definition without a logical server passes.
  return !definition->logicalServer || definition->logicalServer->usable;
}

}  // namespace hq
