// The grid's order of the candidate hosts, asked on a host session the cluster keeps across its
// placements, one per options text (with and without "ignoreFull=1"). Every call the extension
// makes to the workload manager is bounded by the cluster's LSFTimeout (the grid settings' bound
// when it has none), and the question is asked with the cluster lock let go, so the cluster's
// other clients are placed meanwhile; when no grid is reachable or the query fails, the hosts are
// taken in a random order.
#include <atomic>
#include <string>

#include "algorithms/pickgrid/grid_choice.h"
#include "balancer/algsupport/lb_cluster_lock_gap.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

constexpr char16_t kIgnoreFull[] = u"ignoreFull=1";

// The grid's answer text, given back to the extension when this goes.
class HostAnswer {
 public:
  HostAnswer(GridExtension* grid, GridSession* session, StatusSink* sink)
      : grid_(grid), session_(session), sink_(sink) {}
  ~HostAnswer() {
    if (hosts_) grid_->gridHostsFree(session_, hosts_, length_, sink_);
  }
  HostAnswer(const HostAnswer&) = delete;
  HostAnswer& operator=(const HostAnswer&) = delete;

  Status query(const GridHostRequest& request) {
    return grid_->gridHostsQuery(session_, &request, &hosts_, &length_, sink_);
  }
  std::u16string_view text() const { return hosts_ ? std::u16string_view(hosts_, length_) : std::u16string_view(); }

 private:
  GridExtension* grid_;
  GridSession* session_;
  StatusSink* sink_;
  char16_t* hosts_ = nullptr;
  uint64_t length_ = 0;
};

std::u16string optionsOf(const GridSessionRequest& session, bool ignoreFull) {
  std::u16string options = session.options ? std::u16string(session.options, session.optionsLength) : std::u16string();
  if (!ignoreFull) return options;
  if (!options.empty()) options.push_back(u',');
  return options.append(kIgnoreFull);
}

// The cluster's session of the options, opened when it has none; null when no grid is reachable
// now, or the open failed (*status).
GridSession* keptSession(GridAlgorithm* algorithm, GridCluster* cluster, bool ignoreFull, Status* status) {
  std::atomic<GridSession*>& kept = cluster->hostSessions[ignoreFull ? 1 : 0];
  if (GridSession* session = kept.load()) return session;
  GridSessionRequest request = cluster->session;
  const std::u16string options = optionsOf(cluster->session, ignoreFull);
  request.options = options.empty() ? nullptr : options.data();
  request.optionsLength = options.size();
  if (!options.empty())
    HQ_LOG_TEXT(algorithm->logger, LOG_DEBUG, "Grid connection made with options: %.*s", int(options.size()),
                options.data());
  GridExtension* grid = algorithm->gridExtension;
  GridSession* made = nullptr;
  *status = grid->gridHostSessionOpen(&request, &made, algorithm->processor->statusSink);
  if (*status != HQ_OK || !made) return nullptr;
  GridSession* other = nullptr;
  if (kept.compare_exchange_strong(other, made)) return made;
  // Another placement opened one meanwhile; that one is kept.
  grid->gridSessionClose(made, 0);
  return other;
}

// What the grid said of the candidates.
struct GridSaid {
  Status opened = HQ_OK;    // the session could not be opened
  bool reached = false;     // a session was there to ask
  Status queried = HQ_OK;   // the query failed
  std::u16string order;
};

GridSaid askGrid(GridAlgorithm* algorithm, GridCluster* cluster, bool ignoreFull, const std::u16string& candidates) {
  GridSaid said;
  GridSession* session = keptSession(algorithm, cluster, ignoreFull, &said.opened);
  if (!session) return said;
  said.reached = true;
  GridHostRequest request;
  request.hosts = candidates.data();
  request.hostsLength = candidates.size();
  if (!cluster->parsed.noResource) {
    request.resource = cluster->parsed.resource;
    request.resourceLength = cluster->parsed.resource ? cluster->parsed.resourceLength : 0;
  }
  HostAnswer answer(algorithm->gridExtension, session, algorithm->processor->statusSink);
  said.queried = answer.query(request);
  if (said.queried == HQ_OK) said.order = answer.text();
  return said;
}

}  // namespace

Status lsfGridQueryHosts(GridAlgorithm* algorithm, GridCluster* cluster, bool ignoreFull, const GridHostList& hosts,
                         GridHostList* answer) {
  *answer = GridHostList();
  const std::u16string candidates = hosts.joined();
  HQ_LOG_TEXT(algorithm->logger, LOG_DEBUG, "Grid given host list: %.*s", int(candidates.size()), candidates.data());
  if (cluster->parsed.noResource)
    HQ_LOG_TEXT(algorithm->logger, LOG_DEBUG,
                "Grid not given resource name based on setting in Grid Server definition.");
  else
    HQ_LOG_TEXT(algorithm->logger, LOG_DEBUG, "Grid given resource name: %.*s", int(cluster->parsed.resourceLength),
                cluster->parsed.resource ? cluster->parsed.resource : u"");
  GridSaid said;
  {
    // The workload manager takes milliseconds to answer: the cluster's other clients are placed
    // meanwhile.
    LbClusterLockGap gap(cluster);
    said = askGrid(algorithm, cluster, ignoreFull, candidates);
  }
  if (said.opened != HQ_OK) return said.opened;
  if (said.queried != HQ_OK)
    HQ_LOG_TEXT(algorithm->logger, LOG_WARN,
                "The grid did not order the hosts (0x%x); they are taken in a random order.", said.queried);
  const std::u16string order = said.reached && said.queried == HQ_OK ? said.order
                                                                     : lsfRandomOrder(&algorithm->randomState, hosts);
  if (order.empty()) return HQ_OK;
  HQ_LOG_TEXT(algorithm->logger, LOG_DEBUG, "Grid returns host list: %.*s", int(order.size()), order.data());
  *answer = GridHostList::split(order);
  return HQ_OK;
}

void lsfCloseHostSessions(GridAlgorithm* algorithm, GridCluster* cluster) {
  for (std::atomic<GridSession*>& kept : cluster->hostSessions)
    if (GridSession* session = kept.exchange(nullptr)) algorithm->gridExtension->gridSessionClose(session, 0);
}

}  // namespace hq
