// The grid algorithm's choice: which way a request goes, the plain host choice, the job-slot
// choice, and the choice of an instance in the grid's host order.
#include <atomic>
#include <climits>

#include "algorithms/frame/lb_instance_available.h"
#include "algorithms/pickgrid/grid_choice.h"
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/model/records/lb_record_reads.h"
#include "hatcher/config/logical_server_def.h"
#include "runtime/frame/log.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

// Sends each request down one of four ways and holds two of them, the plain host choice and the
// job-slot choice. Both gather the hosts of the available candidates, have the grid put them in
// order, then take an instance from the first host in that order that can offer one. The cluster
// lock is let go during the query, so that last step tests every candidate again under its own
// lock. The launch-blocked bit in the algorithm's flags carries the job-slot result into that step
// and must be settled before it.
uint32_t shown(int64_t count) { return count > 0 ? uint32_t(count) : 0; }

// A pooled cluster's instance whose clients reach its server's LBMaxServers takes no more (read
// under the instance's lock).
bool belowMaximum(const LbConnInst* instance) {
  const LbServer* server = instance->endpoint->server;
  const LogicalServerDef* logical = server->cluster ? server->cluster->definition : nullptr;
  const int32_t maximum = static_cast<const GridServer*>(server)->maxProcesses;
  // A cluster without a definition, one that is not pooled, or a negative maximum means no limit;
  // a maximum of 0 refuses every client.
  if (!logical || !logical->pooled || maximum < 0) return true;
  // Pending clients count as if they had arrived: with a maximum of 4, 3 current and 1 pending
  // make 4, which is full. The sum is widened to 64 bits so that it cannot overflow.
  return int64_t(instance->currentClients) + instance->pendingClients < maximum;
}

bool onGridNode(const LbConnInst* instance) { return gridNode(instance); }

// The order of the tests matters: a grid-launched cluster that is both pooled and user-affine goes
// by user, and a cluster not launched on the grid takes the plain choice whatever else it is. Only
// the by-user way reads the request, which is null when the call came through chooseConnInst.
Status chooseFor(GridAlgorithm* algorithm, LbCluster* cluster, const LbRequestParams* request,
                 LbListNode* candidates, LbConnInst** chosen) {
  *chosen = nullptr;
  auto* grid = static_cast<GridCluster*>(cluster);
  if (!grid->useGrid) return lsfChooseHost(algorithm, grid, candidates, chosen);
  if (gridUserAffinity(cluster)) return lsfChooseByUser(algorithm, grid, request, candidates, chosen);
  if (cluster->definition && cluster->definition->pooled) return lsfChoosePooled(algorithm, grid, candidates, chosen);
  return lsfChooseByJobSlots(algorithm, grid, candidates, chosen);
}

// The flags are read by the processor's threads: they are written only when the bit changes.
void setLaunchBlocked(GridAlgorithm* algorithm, bool blocked) {
  std::atomic_ref<uint32_t> flags(algorithm->flags);
  // The change below is an atomic operation on the one bit, so other bits changed by another
  // thread in the meantime are kept.
  if (((flags.load() & LBALG_LAUNCH_BLOCKED) != 0) == blocked) return;
  if (blocked)
    flags.fetch_or(LBALG_LAUNCH_BLOCKED);
  else
    flags.fetch_and(~LBALG_LAUNCH_BLOCKED);
}

}  // namespace

// The view points into the machine's own name, so it must not outlive that text. It is empty when
// the instance has no machine or the machine no name.
std::u16string_view gridHostOf(const LbConnInst* instance) {
  const LbMachine* machine = lbInstanceMachine(instance);
  if (!machine || !machine->name.text) return {};
  return {machine->name.text, machine->name.length};
}

bool gridAvailableNow(LbConnInst* instance) {
  // A lock that cannot be had counts as not available, so the caller just drops the candidate.
  if (lbalgConnInstLock(instance, 0, 1, 1) != HQ_OK) return false;
  const bool available = lbalgInstanceAvailable(instance);
  lbalgConnInstUnlock(instance, 1);
  return available;
}

Status GridAlgorithm::chooseConnInst(LbCluster* cluster, LbListNode* candidates, LbConnInst** chosen) {
  return chooseFor(this, cluster, nullptr, candidates, chosen);
}

Status GridAlgorithm::chooseConnInstByRequest(LbCluster* cluster, const LbRequestParams* request,
                                              LbListNode* candidates, LbConnInst** chosen) {
  return chooseFor(this, cluster, request, candidates, chosen);
}

Status lsfChooseGridInstance(GridAlgorithm* algorithm, LbListNode* candidates, const GridHostList& answer,
                             GridStillFits fits, LbConnInst** chosen) {
  *chosen = nullptr;
  const bool blocked = std::atomic_ref<uint32_t>(algorithm->flags).load() & LBALG_LAUNCH_BLOCKED;
  // Never reset between hosts: it drops only when an instance is chosen, and the search ends with
  // that host.
  int64_t minimum = INT32_MAX;
  for (const std::u16string& host : answer.names()) {
    for (LbListNode* node = candidates; node; node = node->next) {
      auto* instance = static_cast<LbConnInst*>(node->value);
      const std::u16string_view name = gridHostOf(instance);
      if (!hqStrEqualNoCase16(name.data(), name.size(), host.data(), host.size())) continue;
      // Unlike the gathering passes, this does not wait for the lock. From here on, each way out
      // of the loop body has to unlock.
      if (lbalgConnInstLock(instance, 1, 0, 1) != HQ_OK) continue;
      if (blocked && instance->state != LB_INST_RUNNING) {
        lbalgConnInstUnlock(instance, 1);
        HQ_LOG_TEXT(algorithm->logger, LOG_DEBUG,
                    "Skipping instance %.*s because it is not running and Grid reports that we are out of job slots",
                    gridIdLength(instance), gridIdText(instance));
        continue;
      }
      if (lbalgInstanceAvailable(instance) && fits(instance)) {
        const int64_t count = int64_t(instance->currentClients) + instance->pendingClients;
        HQ_LOG_TEXT(algorithm->logger, LOG_TRACE, "Instance %.*s: count=%u, minimum=%u", gridIdLength(instance),
                    gridIdText(instance), shown(count), shown(minimum));
        // Strictly less, so the earlier candidate wins a tie: counts 5, 2, 2 on one host choose
        // the second, even if a later host has an idle instance.
        if (count < minimum) {
          minimum = count;
          *chosen = instance;
        }
      }
      lbalgConnInstUnlock(instance, 1);
    }
    if (*chosen) return HQ_OK;
  }
  return LB_E_NO_HOST_FOR_REQUEST;
}

Status lsfChooseHost(GridAlgorithm* algorithm, GridCluster* cluster, LbListNode* candidates, LbConnInst** chosen) {
  GridHostList hosts;
  for (LbListNode* node = candidates; node; node = node->next) {
    auto* instance = static_cast<LbConnInst*>(node->value);
    if (lbalgConnInstLock(instance, 0, 1, 1) != HQ_OK) continue;
    // Everything needed is read under one hold of the lock, so the tests and the logged count
    // agree with each other.
    const bool available = lbalgInstanceAvailable(instance);
    const bool fits = belowMaximum(instance);
    const int64_t clients = int64_t(instance->currentClients) + instance->pendingClients;
    lbalgConnInstUnlock(instance, 1);
    if (!available) continue;
    const std::u16string_view host = gridHostOf(instance);
    if (!fits) {
      HQ_LOG_TEXT(algorithm->logger, LOG_DEBUG,
                  "Skipping host %.*s due to number of processes (%u) reaching the configured maximum (%u)",
                  int(host.size()), host.data(), shown(clients),
                  uint32_t(static_cast<const GridServer*>(instance->endpoint->server)->maxProcesses));
      continue;
    }
    hosts.add(host);
  }
  if (hosts.empty()) return LB_E_NO_HOST_FOR_REQUEST;
  GridHostList answer;
  if (Status status = lsfGridQueryHosts(algorithm, cluster, false, hosts, &answer)) return status;
  if (answer.empty()) return LB_E_NO_HOST_FOR_REQUEST;
  // Placements made during the query may have filled an instance, hence the same limit test again.
  return lsfChooseGridInstance(algorithm, candidates, answer, belowMaximum, chosen);
}

Status lsfChooseByJobSlots(GridAlgorithm* algorithm, GridCluster* cluster, LbListNode* candidates,
                           LbConnInst** chosen) {
  GridHostList hosts;
  for (LbListNode* node = candidates; node; node = node->next) {
    auto* instance = static_cast<LbConnInst*>(node->value);
    // The node test comes first, so instances off the grid are never locked.
    if (gridNode(instance) && gridAvailableNow(instance)) hosts.add(gridHostOf(instance));
  }
  if (hosts.empty()) return LB_E_NO_HOST_FOR_REQUEST;
  GridHostList answer;
  if (Status status = lsfGridQueryHosts(algorithm, cluster, false, hosts, &answer)) return status;
  // Reached only when the query succeeded; a failed one leaves the bit as it was. A random order
  // is not empty either, so it goes on with launches allowed.
  setLaunchBlocked(algorithm, false);
  if (answer.empty()) {
    // Full hosts may still run the request on a process they already have.
    if (Status status = lsfGridQueryHosts(algorithm, cluster, true, hosts, &answer)) return status;
    if (answer.empty()) return LB_E_NO_HOST_FOR_REQUEST;
    // Set only once the second query names hosts. If it answers h2, h1 and h2 has just a stopped
    // instance, that one is passed over and a running one on h1 is taken.
    setLaunchBlocked(algorithm, true);
    HQ_LOG_TEXT(algorithm->logger, LOG_DEBUG, "Grid reports that there are no job slots available");
  }
  return lsfChooseGridInstance(algorithm, candidates, answer, onGridNode, chosen);
}

}  // namespace hq
