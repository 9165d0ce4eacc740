// One placement decision of the resource-affinity algorithm (hqpickaffine) on a cluster of 100
// members, all running, each with one server process that works on a resource of its own
// ("Resource 0" to "Resource 99"). Two decisions are timed: a client asking for a resource no
// process uses, through the processor's GetRedirectInstanceByResource entry (every member's
// processes are walked, then the member with the fewest processes takes the client); and the
// algorithm's choice alone for the last member's resource, any case ("RESOURCE 99", a match after
// the whole walk). The anchor, in the same run, is the least-connections pick over 100 members of
// bench_placement.
//
// The processor is the module hqbalancer, loaded by name and started as the Server Hatcher starts
// it, the algorithm loaded by name too. Times are wall-clock per call; the figures are medians
// (p50) and p99 by the nearest rank.
//
//   build/<tree>/bin/bench_affinity_placement [--rounds N]   (an optimised build)
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/data/lb_lists.h"
#include "balancer/model/lb_opcodes.h"
#include "balancer/model/records/lb_records.h"
#include "balancer/processor/lb_processor.h"
#include "bench/support/lb_bench_balancer.h"
#include "bench/support/lb_bench_clusters.h"
#include "bench/support/least_connections.h"
#include "bench/support/nearest_rank.h"
#include "bench/support/timed_rounds.h"
#include "runtime/frame/module_frame.h"

namespace {

using namespace hq;

constexpr int kMembers = 100;

std::vector<bench::LbBenchCluster> clusterSpecs() {
  return {bench::lbBenchCluster("A5LS0003.AFY", "hqpickaffine", "A5SV0003.", kMembers)};
}

RuxString* newString(CallCtx* ctx, const std::u16string& text) {
  RuxString* out = nullptr;
  if (hqRuxNewString(ctx, uint32_t(text.size()), &out) != HQ_OK) return nullptr;
  std::copy(text.begin(), text.end(), out->text());
  return out;
}

// The affinity cluster started, each member running one process with its resource.
class AffinityPlacement : public bench::LbBenchBalancer {
 public:
  AffinityPlacement() : LbBenchBalancer("Bench", "A5HT0001.BENCH", clusterSpecs()) {
    if (!problem.empty()) return;
    cluster = processor->clusters[0];
    int i = 0;
    for (LbListNode* node = cluster->instances; node && problem.empty(); node = node->next, ++i)
      addProcess(static_cast<LbConnInst*>(node->value), i);
    for (LbListNode* node = cluster->instances; node; node = node->next)
      lbalgListAppend(processor, node->value, &candidates);
    unknown = newString(ctx, u"Unknown resource");
  }
  ~AffinityPlacement() {
    if (candidates) lbalgListFree(processor, candidates);
    if (unknown) hqRuxFreeString(ctx, unknown);
  }

  // Through the entry, for a resource no process uses.
  bool placeUnknown() {
    RuxString* server = nullptr;
    RuxString* host = nullptr;
    int32_t port = 0;
    Status status = processor->getRedirectInstanceByResource(ctx, clusterId(0), unknown, available(0), &server,
                                                             &host, &port);
    if (server) hqRuxFreeString(ctx, server);
    if (host) hqRuxFreeString(ctx, host);
    return status == HQ_OK && port > 0;
  }

  // The algorithm's choice alone, for the last member's resource.
  bool chooseLast() {
    static const std::u16string kLast = u"RESOURCE 99";
    LbRequestParams request{kLast.data(), uint32_t(kLast.size())};
    LbConnInst* chosen = nullptr;
    Status status = cluster->algorithm->chooseConnInstByRequest(cluster, &request, candidates, &chosen);
    return status == HQ_OK && chosen && chosen->parent;
  }

  LbCluster* cluster = nullptr;

 private:
  void addProcess(LbConnInst* instance, int i) {
    uint8_t uuid[16] = {0x42, 0, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, uint8_t(i >> 8), uint8_t(i)};
    LbConnInst* process = nullptr;
    lbalgConnInstLock(instance, 1, 1, 1);
    Status status = lbalgAddProcInst(processor, instance, uuid, &process);
    lbalgConnInstUnlock(instance, 1);
    if (status != HQ_OK) {
      problem = "a process instance cannot be added";
      return;
    }
    process->state = LB_INST_RUNNING;
    RuxString* data = newString(ctx, u"<Data><Resource>Resource " + bench::utf16(std::to_string(i)) + u"</Resource></Data>");
    if (!data || cluster->algorithm->notify(cluster, process, LB_OP_SERVERDATA, data) != HQ_OK)
      problem = "a resource is not kept";
    if (data) hqRuxFreeString(ctx, data);
  }

  LbListNode* candidates = nullptr;
  RuxString* unknown = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 20000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[++i]));

  AffinityPlacement placement;
  if (!placement.problem.empty()) {
    std::fprintf(stderr, "bench_affinity_placement: %s\n", placement.problem.c_str());
    return 1;
  }
  bench::timed(rounds / 10 + 1, [&] { return placement.placeUnknown() && placement.chooseLast(); });
  std::vector<double> unknown = bench::timed(rounds, [&] { return placement.placeUnknown(); });
  std::vector<double> last = bench::timed(rounds, [&] { return placement.chooseLast(); });
  std::vector<double> least = bench::leastConnectionsSamples(rounds, kMembers);
  if (unknown.empty() || last.empty()) {
    std::fprintf(stderr, "bench_affinity_placement: a placement failed\n");
    return 1;
  }
  const hqbench::Figures u = hqbench::figures(unknown, 0.99);
  const hqbench::Figures m = hqbench::figures(last, 0.99);
  const hqbench::Figures z = hqbench::figures(least, 0.99);
  std::printf("in process, p99: affinity unknown resource %.2f µs, affinity choice of the last %.2f µs, "
              "leastconn %.3f µs\n",
              u.upper, m.upper, z.upper);
  std::printf("placement 100 members: affinity unknown resource %.2f µs, affinity choice of the last %.2f µs, "
              "leastconn %.3f µs; ratio affinity/leastconn %.0f\n",
              u.median, m.median, z.median, u.median / z.median);
  return 0;
}
