// The grid round trip of one placement decision of the grid algorithm (hqpickgrid) on a cluster of
// 100 members: a job-slot choice asks Slurm which of the members' hosts can take work, on a host
// session the cluster keeps across its placements, with the cluster lock let go meanwhile. Timed
// here through the real hqegrid on a private Slurm cluster on loopback: the query on a kept
// session (its listing read again beside the queries while they come), placements arriving every
// --every milliseconds; the former round trip, a host session opened for each placement (one
// sinfo of the partition's nodes) and closed after its query; the same answer made from a
// listing already read (the extension's own work, no Slurm); and the anchor of the placement
// benches, a least-connections pick over 100 members, in the same run, with the ratios of the
// medians. Run it beside a cluster (without one the grid figures are skipped with a line saying
// so):
//   python3 tests/e2e/slurm.py run --node hqn1:4 --node hqn2:1 -- build/<tree>/bin/bench_grid_placement [--rounds N] [--every MS]
// Times are wall-clock per decision; the figures are medians (p50) and p99 by the nearest rank.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/least_connections.h"
#include "bench/support/nearest_rank.h"
#include "bench/support/timed_rounds.h"
#include "hq/hqegrid.h"
#include "platform/extensions/hqegrid/node_listing.h"
#include "platform/kernel/kernel_factory.h"

namespace {

using namespace hq;

constexpr int kMembers = 100;
constexpr uint32_t kLsfTimeoutMs = 10000;

void print(const char* what, const std::vector<double>& samples) {
  hqbench::Figures f = hqbench::figures(samples, 0.99);
  std::printf("%-52s p50 %10.2f us   p99 %10.2f us\n", what, f.median, f.upper);
}

// The members' hosts: the cluster's Slurm nodes first, then hosts of members no node runs.
std::string memberHosts() {
  const char* nodes = std::getenv("HQ_TEST_SLURM_NODES");
  std::string hosts = nodes ? nodes : "";
  int count = hosts.empty() ? 0 : 1;
  for (char c : hosts) count += c == ',';
  for (int i = count; i < kMembers; ++i) hosts += (hosts.empty() ? "" : ",") + ("member" + std::to_string(i));
  return hosts;
}

GridSessionRequest hostSessionRequest(const std::u16string& partition) {
  GridSessionRequest request;
  request.partition = partition.data();
  request.partitionLength = partition.size();
  request.timeOutMilliseconds = kLsfTimeoutMs;
  return request;
}

// One host query on the session, its answer freed. False when it did not answer.
bool askHosts(GridExtension* grid, GridSession* session, const std::u16string& hosts, std::u16string* answer) {
  GridHostRequest query;
  query.hosts = hosts.data();
  query.hostsLength = hosts.size();
  char16_t* text = nullptr;
  uint64_t length = 0;
  bool answered = grid->gridHostsQuery(session, &query, &text, &length, nullptr) == HQ_OK;
  if (answered) *answer = std::u16string(text, length);
  grid->gridHostsFree(session, text, length, nullptr);
  return answered;
}

// The former round trip of one decision: a session of its own, its query, its close.
bool askOnNewSession(GridExtension* grid, const std::u16string& hosts, std::u16string* answer) {
  const std::u16string partition = u"hqtest";
  const GridSessionRequest request = hostSessionRequest(partition);
  GridSession* session = nullptr;
  if (grid->gridHostSessionOpen(&request, &session, nullptr) || !session) return false;
  bool answered = askHosts(grid, session, hosts, answer);
  grid->gridSessionClose(session, 0);
  return answered;
}

// Decisions on one kept session, one every `every`: the time of each query.
std::vector<double> keptSessionSamples(GridExtension* grid, const std::u16string& hosts, int rounds,
                                       std::chrono::milliseconds every, std::u16string* answer) {
  const std::u16string partition = u"hqtest";
  const GridSessionRequest request = hostSessionRequest(partition);
  GridSession* session = nullptr;
  if (grid->gridHostSessionOpen(&request, &session, nullptr) || !session) return {};
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    // The pause before a decision is no part of it.
    std::this_thread::sleep_for(every);
    const auto start = std::chrono::steady_clock::now();
    if (!askHosts(grid, session, hosts, answer)) {
      samples.clear();
      break;
    }
    samples.push_back(bench::microseconds(std::chrono::steady_clock::now() - start));
  }
  grid->gridSessionClose(session, 0);
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 200;
  int everyMs = 2;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--every") == 0) everyMs = std::max(0, std::atoi(argv[i + 1]));
  }
  const std::string hosts = memberHosts();

  // The anchor: leastconn's picks over as many members.
  std::vector<double> least = bench::leastConnectionsSamples(rounds, kMembers);

  // The extension's own part: the answer from 100 nodes already listed, one of them full.
  std::vector<SlurmNode> listed;
  std::string listing;
  for (int i = 0; i < kMembers; ++i)
    listing += "member" + std::to_string(i) + "|" + (i % 10 ? "idle" : "allocated") + "|0/" +
               std::to_string(i % 10 ? i % 8 + 1 : 0) + "/0/8|gpu|\n";
  readNodeLines(listing, &listed);
  std::string allMembers;
  for (int i = 0; i < kMembers; ++i) allMembers += (i ? "," : "") + ("member" + std::to_string(i));
  std::vector<double> local = bench::timed(rounds, [&] { return !hostsThatCanRun(listed, allMembers, "", false).empty(); });

  std::printf("One grid placement decision on %d members (%d rounds)\n", kMembers, rounds);
  print("least-connections pick (anchor)", least);
  print("host answer from a listing already read", local);
  if (!std::getenv("SLURM_CONF")) {
    std::printf("grid round trip skipped: no Slurm cluster (run beside tests/e2e/slurm.py)\n");
    return 0;
  }
  KernelHandle kernel = createHostKernel(KernelConfig{});
  auto* grid = kernel ? static_cast<GridExtension*>(kernel->hqExtLoad(u"hqegrid", 7, nullptr)) : nullptr;
  if (!grid) {
    std::printf("grid round trip skipped: hqegrid cannot be loaded (HQ_MODULE_DIR)\n");
    return 1;
  }
  const std::u16string wideHosts(hosts.begin(), hosts.end());
  std::u16string answer;
  std::vector<double> kept =
      keptSessionSamples(grid, wideHosts, rounds, std::chrono::milliseconds(everyMs), &answer);
  std::vector<double> perPlacement = bench::timed(rounds, [&] { return askOnNewSession(grid, wideHosts, &answer); });
  grid->release();
  if (kept.empty() || perPlacement.empty()) {
    std::printf("grid round trip failed: Slurm gave no session or no answer\n");
    return 1;
  }
  std::printf("Slurm's answer: %s\n", std::string(answer.begin(), answer.end()).c_str());
  std::printf("kept session: one placement every %d ms\n", everyMs);
  print("grid round trip: query on the kept session (Slurm)", kept);
  print("former round trip: host session + query + close", perPlacement);
  const double keptMedian = hqbench::figures(kept, 0.5).median;
  std::printf("ratio of the medians, grid round trip / least-connections pick: %.0f\n",
              keptMedian / hqbench::figures(least, 0.5).median);
  std::printf("ratio of the medians, former round trip / grid round trip: %.0f\n",
              hqbench::figures(perPlacement, 0.5).median / keptMedian);
  return 0;
}
