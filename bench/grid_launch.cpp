// Submit to running: a multi-user hqserver launched on a port through the grid launch service (a
// Slurm job, submitted and followed by hqegrid) beside the same server launched on this host by
// the standard launch service, in one run and one in-process hatcher. Each launch is timed from
// the launch on a port until the server greets a client on its port; stopping it is not timed.
// The ratio of the medians is printed. Run it beside a cluster:
//   python3 tests/e2e/slurm.py run -- build/<tree>/bin/bench_grid_launch
// Without one (no SLURM_CONF or HQ_GRID_SETTINGS) the grid half is skipped with a line saying so.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "hq/log_level.h"
#include "hq/status.h"
#include "runtime/testsupport/claimed_port.h"
#include "tests/e2e/grid/grid_hatcher.h"
#include "tests/e2e/grid/slurm_commands.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
constexpr milliseconds kPatience{60000};
using hq::testing::claimedPort;

// Whether the server on the port greets within the patience.
bool greets(uint16_t port) {
  auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    if (hq::gridtest::serverGreeting(port, kPatience).rfind("hqserver", 0) == 0) return true;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return false;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool slurmGiven() {
  return !hq::gridtest::environmentValue("SLURM_CONF").empty() &&
         !hq::gridtest::environmentValue("HQ_GRID_SETTINGS").empty();
}

struct Bench {
  hq::gridtest::GridHatcher hatcher;
  std::string problem;
  std::vector<double> samples[2];  // local, grid

  static Bench& get() {
    static Bench bench;
    return bench;
  }
  Bench() {
    std::string command = std::string(HQSERVER_PATH) + " --kind bench";
    std::vector<hq::gridtest::GridServer> servers{
        {"local", command, claimedPort(), claimedPort(), "Grid Test", "", 60000, true}};
    if (slurmGiven())
      servers.push_back({"grid", command, claimedPort(), claimedPort(), "Grid Test",
                         hq::gridtest::slurmNode(), 60000, false});
    if (!hatcher.start(servers, hq::LOG_WARN, &problem) && problem.empty())
      problem = "the hatcher did not start";
  }
};

void measure(benchmark::State& state, const char* name, std::vector<double>& samples) {
  Bench& bench = Bench::get();
  if (!bench.problem.empty()) return state.SkipWithError(bench.problem.c_str());
  hq::ServerDef* def = bench.hatcher.server(name);
  if (!def) return state.SkipWithError("no such server");
  samples.clear();
  for (auto _ : state) {
    uint8_t key[16];
    auto begun = Clock::now();
    hq::Status status = bench.hatcher.launchOnPort(def, key);
    if (status != hq::HQ_OK || !greets(def->portSlots[0].port))
      return state.SkipWithError("the server did not come up");
    double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
    state.SetIterationTime(seconds);
    samples.push_back(seconds);
    bench.hatcher.stopServer(key);
    auto deadline = Clock::now() + kPatience;
    while (bench.hatcher.child(key).found && Clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds(10));
  }
}

void LocalLaunch(benchmark::State& state) { measure(state, "local", Bench::get().samples[0]); }
void GridLaunch(benchmark::State& state) {
  if (!slurmGiven())
    return state.SkipWithError("no Slurm cluster (run under tests/e2e/slurm.py run --)");
  measure(state, "grid", Bench::get().samples[1]);
}
BENCHMARK(LocalLaunch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(GridLaunch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void printRatio() {
  const Bench& bench = Bench::get();
  if (!slurmGiven()) {
    std::printf("\nno Slurm cluster: the grid launch was not measured, no ratio\n");
    return;
  }
  if (bench.samples[0].empty() || bench.samples[1].empty()) return;
  double local = median(bench.samples[0]), grid = median(bench.samples[1]);
  std::printf("\nlaunch on a port until the server greets (medians)\n");
  std::printf("  local (standard service): %8.1f ms\n", local * 1e3);
  std::printf("  grid (Slurm job):         %8.1f ms\n", grid * 1e3);
  std::printf("  ratio grid / local: %.1f\n", grid / local);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  printRatio();
  Bench::get().hatcher.stop();
  benchmark::Shutdown();
  return 0;
}
