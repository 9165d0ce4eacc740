// What the grid algorithm does with a cluster's events: a pooled grid-launched instance counts its
// processes as starting, ready (started, no client yet), available and in use, and lets each count
// go on every way a process can fail (a launch that failed, a process that ended before its
// client); a client leaving a user's host lowers that user's count; a server's launch time adds to
// the clients' waiting time. The counters are atomics: reports change them on their own threads while a choice reads
// them under the cluster lock.
#include <atomic>
#include <string>

#include "algorithms/frame/lb_launch_time.h"
#include "algorithms/pickgrid/grid_choice.h"
#include "balancer/algsupport/data/lb_data_xml.h"
#include "balancer/model/lb_opcodes.h"
#include "balancer/processor/counters/lb_counters.h"
#include "balancer/processor/placement/lb_placement.h"
#include "hq/host_event.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

void raise(std::atomic<uint32_t>& counter) { counter.fetch_add(1); }

// Minus one unless already 0.
void lower(std::atomic<uint32_t>& counter) {
  uint32_t seen = counter.load();
  while (seen > 0 && !counter.compare_exchange_weak(seen, seen - 1)) {
  }
}

void logCounters(const GridAlgorithm* algorithm, const LbConnInst* instance, const char16_t* event) {
  const auto* c = static_cast<const GridConnInst*>(instance);
  HQ_LOG_TEXT(algorithm->logger, LOG_TRACE, "Pooled instance (%.*s) %s, ready:%u, starting:%u, avail:%u, inuse:%u",
              gridIdLength(instance), gridIdText(instance), event, c->ready.load(), c->starting.load(),
              c->avail.load(), c->inuse.load());
}

// The user whose client left: the message's User, else the one the core named for this thread.
std::u16string leavingUser(LbProcessor* processor, const void* message) {
  std::u16string user;
  TypedValue* value = nullptr;
  if (message &&
      lbalgParseDataXml(processor, static_cast<const RuxString*>(message), u"User", 4, HQ_TV_STRING, &value) == HQ_OK &&
      value && value->text)
    user.assign(value->text, value->textLength);
  lbalgFreeDataValue(processor, value);
  if (user.empty()) lbalgGetClientUserName(&user);
  return user;
}

void clientRemoved(GridAlgorithm* algorithm, GridCluster* cluster, GridConnInst* counters, const void* data) {
  // Only a grid-launched cluster with user affinity has a user map. A user mapped while the
  // cluster had children is let go also when they have left since.
  if (cluster->userMap) gridUserLeaves(algorithm, cluster, leavingUser(algorithm->processor, data));
  if (!counters) return;
  lower(counters->inuse);
  raise(counters->avail);
  logCounters(algorithm, counters, u"client disconnected");
}

// A process instance's own `ready` marks it as counted ready on its parent: set by the first
// report of its start (a process is reported by more than one event), cleared when its first
// client or its end takes it off. A connection instance counts each report.
bool countedReady(LbConnInst* instance) {
  return instance->parent && static_cast<GridConnInst*>(instance)->ready.exchange(0) == 1;
}
bool firstStartReport(LbConnInst* instance) {
  return !instance->parent || static_cast<GridConnInst*>(instance)->ready.exchange(1) == 0;
}

void clientAdded(GridAlgorithm* algorithm, LbConnInst* instance, GridConnInst* counters) {
  // A process's first client takes the process that was ready for it.
  if (countedReady(instance))
    lower(counters->ready);
  else
    lower(counters->avail);
  raise(counters->inuse);
  logCounters(algorithm, counters, u"client connected");
}

// A process that ends before its first client was ready, not available.
void processEnded(GridAlgorithm* algorithm, LbConnInst* instance, GridConnInst* counters) {
  lower(countedReady(instance) ? counters->ready : counters->avail);
  logCounters(algorithm, counters, u"shutdown");
}

}  // namespace

Status GridAlgorithm::notify(LbCluster* cluster, LbConnInst* instance, uint32_t code, const void* data) {
  if (!cluster) return HQ_OK;
  auto* grid = static_cast<GridCluster*>(cluster);
  LbConnInst* owner = instance && instance->parent ? instance->parent : instance;
  GridConnInst* counters = owner && gridPooledLaunch(cluster) ? static_cast<GridConnInst*>(owner) : nullptr;
  switch (code) {
    case LB_OP_CLIENTREMOVED:
      clientRemoved(this, grid, counters, data);
      break;
    case LB_OP_CLEAR:
    case LB_OP_PROCESSENDED:
      if (counters) processEnded(this, instance, counters);
      return HQ_OK;
    case LB_OP_CLIENTADDED:
      if (counters) clientAdded(this, instance, counters);
      return HQ_OK;
    case LB_OP_SERVERDATA:
      return lbalgAddLaunchTime(processor, logger, cluster, data);
    case LB_OP_STARTED:
    case LB_OP_PROCESSADDED:
    case LB_OP_REGISTERED:
      if (counters && firstStartReport(instance)) {
        lower(counters->starting);
        raise(counters->ready);
        logCounters(this, counters, u"started");
      }
      break;
    case LB_OP_STATUS:
      // A launch that failed: the process counted for it is let go, as ready when it had started
      // (its client could not be handed to it), else as starting.
      if (counters) {
        lower(countedReady(instance) ? counters->ready : counters->starting);
        logCounters(this, counters, u"launch failed");
      }
      break;
    default:
      return HQ_OK;
  }
  lbClusterCapacityFreed(cluster);
  return HQ_OK;
}

Status GridAlgorithm::formatServerData(CallCtx* ctx, const void* data, RuxString** text) {
  return lbalgFormatLaunchTime(processor, ctx, data, text);
}

}  // namespace hq
