// The choice by request: the process whose resource is the one asked for (without regard to
// case), else the available candidate running the fewest processes (the earlier on equal counts).
// Each candidate is looked at under its own lock, only tried: a busy one is passed over.
#include "algorithms/frame/lb_instance_available.h"
#include "algorithms/pickaffine/affinity_algorithm.h"
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/model/lb_opcodes.h"
#include "hq/host_map.h"
#include "runtime/frame/log.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

const LbText& resourceOf(const LbConnInst* instance) {
  return static_cast<const AffinityConnInst*>(instance)->resource;
}

bool uses(const LbConnInst* instance, const LbRequestParams* request) {
  const LbText& resource = resourceOf(instance);
  return request && resource.text &&
         hqStrEqualNoCase16(resource.text, resource.length, request->resource, request->resourceLength);
}

// An instance that runs its server process itself (a MultiBridge instance, or a server that is
// its own peer) is that process: it has no process instances, and counts as one process while
// its server runs.
bool runsItself(const LbConnInst* instance) {
  const LbCluster* cluster = instance->endpoint->server->cluster;
  return !instance->parent && (instance->endpoint->kind == LB_ENDPOINT_MULTIBRIDGE ||
                               (cluster && cluster->peerObject == LB_PEER_OBJECT_SERVER));
}

uint64_t processesOf(const LbConnInst* instance) {
  const int64_t counted = instance->processCount.get();
  uint64_t processes = counted > 0 ? uint64_t(counted) : 0;
  const uint32_t state = instance->state;
  if (processes == 0 && runsItself(instance) &&
      (state == LB_INST_STARTING || state == LB_INST_RUNNING || state == LB_INST_REREGISTERED))
    processes = 1;
  return processes;
}

// The process of the candidate that uses the resource, or null. The caller holds the candidate's
// lock exclusively, under which its processes' resources are written.
LbConnInst* processUsing(const LbResourceAffinity* algorithm, LbConnInst* candidate, const LbRequestParams* request) {
  HostMap* processes = candidate->processInstances;
  if (!processes) return nullptr;
  for (MapNode* node = processes->hqMapNext(HQ_MAP_HOLD, nullptr); node;) {
    auto* process = static_cast<LbConnInst*>(node->value);
    if (process) {
      const LbText& resource = resourceOf(process);
      HQ_LOG_TEXT(algorithm->logger, LOG_DEBUG, "Instance %.*s is using resource %.*s", int(process->id->units()),
                  process->id->text(), int(resource.length), resource.text ? resource.text : u"");
      if (uses(process, request)) {
        processes->hqMapUnhold(node);
        return process;
      }
    }
    MapNode* next = processes->hqMapNext(HQ_MAP_HOLD, node);
    processes->hqMapUnhold(node);
    node = next;
  }
  return nullptr;
}

}  // namespace

Status LbResourceAffinity::chooseConnInstByRequest(LbCluster* /*cluster*/, const LbRequestParams* request,
                                                   LbListNode* candidates, LbConnInst** chosen) {
  *chosen = nullptr;
  if (!candidates) return LB_E_NO_HOST_FOR_REQUEST;
  if (request && !request->resource) request = nullptr;
  if (request && request->resourceLength > LB_RESOURCE_MAX_UNITS) {
    HQ_LOG_MSG(logger, LOG_ERROR, LB_E_RESOURCE_TOO_LONG, LB_RESOURCE_MAX_UNITS);
    return LB_E_RESOURCE_TOO_LONG;
  }
  HQ_LOG_TEXT(logger, LOG_DEBUG, "Attempting to find server instance running with resource %.*s",
              int(request ? request->resourceLength : 0), request ? request->resource : u"");
  LbConnInst* best = nullptr;
  uint64_t bestCount = UINT64_MAX;
  for (LbListNode* node = candidates; node; node = node->next) {
    auto* candidate = static_cast<LbConnInst*>(node->value);
    if (!candidate || lbalgConnInstLock(candidate, 1, 0, 1) != HQ_OK) continue;
    if (!lbalgInstanceAvailable(candidate)) {
      const LbText& host = candidate->peer->machine->name;
      HQ_LOG_TEXT(logger, LOG_TRACE, "Connection %.*s:%u skipped due to current state (%u).", int(host.length),
                  host.text, candidate->endpoint->port, candidate->state.load());
      lbalgConnInstUnlock(candidate, 1);
      continue;
    }
    LbConnInst* match = runsItself(candidate) && uses(candidate, request) ? candidate
                                                                          : processUsing(this, candidate, request);
    if (match) {
      lbalgConnInstUnlock(candidate, 1);
      *chosen = match;
      return HQ_OK;
    }
    const uint64_t processes = processesOf(candidate);
    if (processes < bestCount) {
      best = candidate;
      bestCount = processes;
    }
    lbalgConnInstUnlock(candidate, 1);
  }
  if (!best) return LB_E_NO_HOST_FOR_REQUEST;
  *chosen = best;
  return HQ_OK;
}

}  // namespace hq
