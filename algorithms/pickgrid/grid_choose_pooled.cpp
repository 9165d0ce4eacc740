// The pooled choice: hosts whose instance has a free process (fewer incoming clients than
// available processes) are preferred to hosts where one can still be started; a host counts as
// full when its processes reach its server's LBMaxServers, and one that is already starting or
// initialising three processes is left alone. The chosen instance counts one more process starting
// when its free processes will not cover the client. Only grid nodes are candidates.
#include <string_view>

#include "algorithms/frame/lb_instance_available.h"
#include "algorithms/pickgrid/grid_choice.h"
#include "balancer/algsupport/connections/lb_connections.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// A process count is not enough to start one more once this many are starting or initialising.
constexpr uint32_t kMostStartingOrReady = 3;

// The counters as read at one moment.
struct Counts {
  uint32_t starting, inuse, avail, ready, pending;
};

Counts countsOf(const LbConnInst* instance) {
  const auto* grid = static_cast<const GridConnInst*>(instance);
  const int32_t pending = instance->pendingClients;
  return {grid->starting.load(), grid->inuse.load(), grid->avail.load(), grid->ready.load(),
          pending > 0 ? uint32_t(pending) : 0};
}

// The choice's two lists and the last candidate either got.
struct PooledLists {
  GridHostList running;
  GridHostList startable;
  LbConnInst* last = nullptr;
};

bool startingFull(const Counts& c) { return c.starting + c.ready >= kMostStartingOrReady; }

// Every process of the instance, and whether they reach its server's LBMaxServers.
uint64_t processesOf(const Counts& c) { return uint64_t(c.avail) + c.inuse + c.starting + c.ready; }
bool atMaximum(const LbConnInst* instance, const Counts& c) {
  const int32_t maximum = static_cast<const GridServer*>(instance->endpoint->server)->maxProcesses;
  return maximum >= 0 && processesOf(c) >= uint64_t(maximum);
}

// What put the host on the running list, and on the startable one, read again after the query.
bool hasFreeProcess(const LbConnInst* instance) {
  const Counts c = countsOf(instance);
  return gridNode(instance) && c.pending < c.avail;
}
bool mayStartOne(const LbConnInst* instance) {
  const Counts c = countsOf(instance);
  return gridNode(instance) && !startingFull(c) && !atMaximum(instance, c);
}

void classify(GridAlgorithm* algorithm, LbConnInst* instance, const Counts& c, PooledLists* lists) {
  Logger* logger = algorithm->logger;
  const std::u16string_view host = gridHostOf(instance);
  const int hostLength = int(host.size());
  if (c.pending < c.avail) {
    HQ_LOG_TEXT(logger, LOG_DEBUG, "Adding host %.*s to running list.", hostLength, host.data());
    lists->running.add(host);
    lists->last = instance;
    return;
  }
  if (!lists->running.empty()) {
    HQ_LOG_TEXT(logger, LOG_DEBUG,
                "Skipping host %.*s due to having incoming client count (%u) equal to or greater than number of "
                "available servers (%u).",
                hostLength, host.data(), c.pending, c.avail + c.ready);
    return;
  }
  if (startingFull(c)) {
    HQ_LOG_TEXT(logger, LOG_DEBUG, "Skipping host %.*s due to number of processes starting (%u) or initializing (%u).",
                hostLength, host.data(), c.starting, c.ready);
    return;
  }
  if (atMaximum(instance, c)) {
    HQ_LOG_TEXT(logger, LOG_DEBUG,
                "Skipping host %.*s due to number of processes (%u) reaching the configured maximum (%u)", hostLength,
                host.data(), uint32_t(processesOf(c)),
                uint32_t(static_cast<const GridServer*>(instance->endpoint->server)->maxProcesses));
    return;
  }
  lists->startable.add(host);
  lists->last = instance;
}

// One more process is to start on the chosen instance unless its free ones cover its clients.
void countStart(GridAlgorithm* algorithm, LbConnInst* instance) {
  if (lbalgConnInstLock(instance, 1, 1, 1) != HQ_OK) return;
  auto* grid = static_cast<GridConnInst*>(instance);
  Counts c = countsOf(instance);
  const uint32_t free = c.avail + c.ready;
  if (free == 0 || c.pending >= free) c.starting = grid->starting.fetch_add(1) + 1;
  HQ_LOG_TEXT(algorithm->logger, LOG_TRACE,
              "Pooled instance (%.*s) redirect requested, ready:%u, starting:%u, avail:%u, inuse:%u, pending:%u",
              gridIdLength(instance), gridIdText(instance), c.ready, c.starting, c.avail, c.inuse, c.pending);
  lbalgConnInstUnlock(instance, 1);
}

}  // namespace

Status lsfChoosePooled(GridAlgorithm* algorithm, GridCluster* cluster, LbListNode* candidates, LbConnInst** chosen) {
  PooledLists lists;
  for (LbListNode* node = candidates; node; node = node->next) {
    auto* instance = static_cast<LbConnInst*>(node->value);
    if (!gridNode(instance) || lbalgConnInstLock(instance, 0, 1, 1) != HQ_OK) continue;
    const bool available = lbalgInstanceAvailable(instance);
    const Counts c = countsOf(instance);
    lbalgConnInstUnlock(instance, 1);
    if (!available) continue;
    HQ_LOG_TEXT(algorithm->logger, LOG_TRACE,
                "Pooled instance (%.*s) current state, ready:%u, starting:%u, avail:%u, inuse:%u, pending:%u",
                gridIdLength(instance), gridIdText(instance), c.ready, c.starting, c.avail, c.inuse, c.pending);
    classify(algorithm, instance, c, &lists);
  }
  const bool running = !lists.running.empty();
  const GridHostList& hosts = running ? lists.running : lists.startable;
  if (hosts.empty()) return LB_E_NO_HOST_FOR_REQUEST;
  if (hosts.size() == 1) {
    const std::u16string& host = hosts.names().front();
    HQ_LOG_TEXT(algorithm->logger, LOG_DEBUG, "Only one available host (%.*s) found.", int(host.size()), host.data());
    *chosen = lists.last;
  } else {
    GridHostList answer;
    // A host with a free process can take the client whatever its job slots.
    if (Status status = lsfGridQueryHosts(algorithm, cluster, running, hosts, &answer)) return status;
    if (answer.empty()) return LB_E_NO_HOST_FOR_REQUEST;
    if (Status status =
            lsfChooseGridInstance(algorithm, candidates, answer, running ? hasFreeProcess : mayStartOne, chosen))
      return status;
  }
  countStart(algorithm, *chosen);
  return HQ_OK;
}

}  // namespace hq
