// The grid's order of the candidate hosts: one session per query, opened with the cluster's
// session parameters. Every call the extension makes to the workload manager is bounded by the
// cluster's LSFTimeout (the grid settings' bound when it has none), so a manager that does not
// answer holds the cluster lock no longer than that: the hosts are then taken in a random order,
// as when no grid is reachable at all.
#include <string>

#include "algorithms/pickgrid/grid_choice.h"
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

// The grid's order, or the random one when the query fails.
std::u16string askGrid(GridAlgorithm* algorithm, GridCluster* cluster, GridSession* session,
                       const std::u16string& candidates) {
  LbProcessor* processor = algorithm->processor;
  GridHostRequest request;
  request.hosts = candidates.data();
  request.hostsLength = candidates.size();
  if (!cluster->parsed.noResource) {
    request.resource = cluster->parsed.resource;
    request.resourceLength = cluster->parsed.resource ? cluster->parsed.resourceLength : 0;
  }
  HostAnswer answer(algorithm->gridExtension, session, processor->statusSink);
  if (Status status = answer.query(request)) {
    HQ_LOG_TEXT(algorithm->logger, LOG_WARN,
                "The grid did not order the hosts (0x%x); they are taken in a random order.", status);
    return lsfRandomOrder(&algorithm->randomState, GridHostList::split(candidates));
  }
  return std::u16string(answer.text());
}

}  // namespace

Status lsfGridQueryHosts(GridAlgorithm* algorithm, GridCluster* cluster, bool ignoreFull, const GridHostList& hosts,
                         GridHostList* answer) {
  *answer = GridHostList();
  GridSessionRequest request = cluster->session;
  const std::u16string options = optionsOf(cluster->session, ignoreFull);
  request.options = options.empty() ? nullptr : options.data();
  request.optionsLength = options.size();
  if (!options.empty())
    HQ_LOG_TEXT(algorithm->logger, LOG_DEBUG, "Grid connection made with options: %.*s", int(options.size()),
                options.data());

  GridExtension* grid = algorithm->gridExtension;
  StatusSink* sink = algorithm->processor->statusSink;
  GridSession* session = nullptr;
  if (Status status = grid->gridHostSessionOpen(&request, &session, sink)) return status;
  const std::u16string candidates = hosts.joined();
  HQ_LOG_TEXT(algorithm->logger, LOG_DEBUG, "Grid given host list: %.*s", int(candidates.size()), candidates.data());
  if (cluster->parsed.noResource)
    HQ_LOG_TEXT(algorithm->logger, LOG_DEBUG,
                "Grid not given resource name based on setting in Grid Server definition.");
  else
    HQ_LOG_TEXT(algorithm->logger, LOG_DEBUG, "Grid given resource name: %.*s", int(cluster->parsed.resourceLength),
                cluster->parsed.resource ? cluster->parsed.resource : u"");

  const std::u16string order = session ? askGrid(algorithm, cluster, session, candidates)
                                       : lsfRandomOrder(&algorithm->randomState, hosts);
  if (session) grid->gridSessionClose(session, 0);
  if (order.empty()) return HQ_OK;
  HQ_LOG_TEXT(algorithm->logger, LOG_DEBUG, "Grid returns host list: %.*s", int(order.size()), order.data());
  *answer = GridHostList::split(order);
  return HQ_OK;
}

}  // namespace hq
