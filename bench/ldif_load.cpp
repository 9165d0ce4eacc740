// The whole configuration build of generated LDIF files, as hqcheckconfig runs it: the file is
// read, the hatcher chosen, every server admitted on its port and parsed, and the configuration
// torn down again. 1,000, 10,000 and 100,000 servers, each on a port of its own (the 100,000
// share the 45,536 ports from 20000 up) or all on one port. The build must grow linearly: after
// the runs the growth per 10x of servers is printed (at most 12x is the goal), with the memory
// the definitions and the configuration hold per server (from the C library's allocator). Times
// are the CPU time of the building thread, so that a busy machine does not stretch them.
//
//   build/<tree>/bin/bench_ldif_load [--benchmark_filter=OnePort]   (an optimised build)
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "hatcher/config/build/config_build.h"
#include "hatcher/config/build/operator_password.h"
#include "hatcher/config/build/queue_def.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/ldif/ldif_load.h"
#include "hatcher/core/start/config_load.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/listen_port.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/options/typed_option_set.h"
#include "tools/hqcheckconfig/dry_configuration.h"

namespace {

enum Ports { kOwnPorts = 0, kOnePort = 1 };
constexpr int kFirstServerPort = 20000;
constexpr int kServerPorts = 65536 - kFirstServerPort;

std::string generate(int servers, Ports ports) {
  std::string text =
      "dn: zelHatcherCn=hatcher1,ou=hatchers,dc=example,dc=org\nobjectClass: zelHatcher\n"
      "zelHatcherCn: hatcher1\nzelMachineDNSName: localhost\nzelOperatorPort: 18571\n\n";
  for (int i = 0; i < servers; ++i) {
    const std::string n = std::to_string(i);
    const int port = kFirstServerPort + (ports == kOnePort ? 0 : i % kServerPorts);
    text += "dn: zelServerCn=server" + n + ",ou=servers,dc=example,dc=org\nobjectClass: zelServer\n"
            "zelServerCn: server" + n + "\nzelMachineDNSName: localhost\nzelProtocol: Bridge\n"
            "zelPort: " + std::to_string(port) + "\n"
            "zelCommand: /opt/servers/bin/server --kind workspace\n  --instance " + n + "\n"
            "zelEnvironmentVariables: ZEL_HOME=/var/lib/servers/" + n + "\n"
            "zelNetEncrAlg: AES\nzelUserPassword:: c3ZjLXNlY3JldA==\n\n";
  }
  return text;
}

// Seconds of CPU time of the building thread: the build runs on one thread, and a machine busy
// with other work stretches its wall-clock time but not this.
double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

size_t heapInUse() { return mallinfo2().uordblks; }

// One run: what it took and what it held.
struct Run {
  double read = 0;
  double build = 0;
  double teardown = 0;
  size_t definitionBytes = 0;
  size_t configurationBytes = 0;
  int admitted = 0;
};

// One build as hqcheckconfig runs it (a listener that binds nothing), measured part by part.
bool buildOnce(hq::HostKernel* kernel, const std::u16string& path, Run* run) {
  *run = Run{};
  hq::checkconfig::DryConfiguration dry(kernel, hq::SHTC_SOURCE_LDIF, path, "bench configuration");
  const size_t before = heapInUse();
  const double start = cpuSeconds();
  hq::Status status = hq::shtcLdifLoad(&dry.config());
  const double read = cpuSeconds();
  run->definitionBytes = heapInUse() - before;
  if (status == 0) status = dry.build();
  const double built = cpuSeconds();
  run->configurationBytes = heapInUse() - before - run->definitionBytes;
  run->admitted = dry.admitted();
  dry.tearDown();
  run->read = read - start;
  run->build = built - read;
  run->teardown = cpuSeconds() - built;
  return status == 0;
}

// The last measured run of every case, for the growth table.
std::map<std::pair<int, int>, Run>& results() {
  static std::map<std::pair<int, int>, Run> runs;
  return runs;
}

void configurationBuild(benchmark::State& state, Ports ports) {
  const int servers = static_cast<int>(state.range(0));
  hq::KernelConfig kernelConfig;
  kernelConfig.rootLevel = hq::LOG_WARN;  // the build's own INFO lines are not what is measured
  hq::KernelHandle kernel = hq::createHostKernel(kernelConfig);
  hqKernel = kernel.get();
  kernel->hqNamedValueSet(hq::SHTC_DEFAULT_OPERATOR_PASSWORD, hq::SHTC_DEFAULT_OPERATOR_PASSWORD_LENGTH, 1,
                          hq::HQ_NV_TEXT, u"bench-only", 0, 0, 0);
  const std::string text = generate(servers, ports);
  char path[] = "/tmp/hqldif_benchXXXXXX";
  int fd = mkstemp(path);
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) state.SkipWithError("write");
  close(fd);
  std::u16string path16(path, path + sizeof path - 1);
  Run run;
  // One run first: the first touch of fresh memory costs page faults (dearly in a virtual machine)
  // that a process pays once, not per build, and would make the largest case look superlinear.
  buildOnce(kernel.get(), path16, &run);
  for (auto _ : state) {
    if (!buildOnce(kernel.get(), path16, &run)) state.SkipWithError("the configuration does not build");
    state.SetIterationTime(run.read + run.build);
  }
  std::remove(path);
  if (run.admitted != servers) state.SkipWithError("not every server was admitted");
  state.counters["read_s"] = run.read;
  state.counters["build_s"] = run.build;
  state.counters["teardown_s"] = run.teardown;
  state.counters["definition_B_per_server"] = double(run.definitionBytes) / servers;
  state.counters["configuration_B_per_server"] = double(run.configurationBytes) / servers;
  state.SetComplexityN(servers);
  results()[{ports, servers}] = run;
  hqKernel = nullptr;
}

void OwnPorts(benchmark::State& state) { configurationBuild(state, kOwnPorts); }
void OnePort(benchmark::State& state) { configurationBuild(state, kOnePort); }
BENCHMARK(OwnPorts)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(OnePort)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

void printGrowth() {
  std::printf("\n%-26s %8s %10s %8s %10s %14s %14s\n", "case", "servers", "read+build", "growth", "teardown",
              "definitions", "configuration");
  const Run* previous = nullptr;
  int previousPorts = -1;
  int previousServers = 0;
  for (const auto& [key, run] : results()) {
    const double total = run.read + run.build;
    char growth[16] = "";
    if (previous && previousPorts == key.first && previousServers * 10 == key.second)
      std::snprintf(growth, sizeof growth, "%.1fx", total / (previous->read + previous->build));
    std::printf("%-26s %8d %8.1fms %8s %8.1fms %12.0fB %12.0fB\n",
                key.first == kOnePort ? "all on one port" : "each on its own port", key.second, total * 1e3,
                growth, run.teardown * 1e3, double(run.definitionBytes) / key.second,
                double(run.configurationBytes) / key.second);
    previous = &run;
    previousPorts = key.first;
    previousServers = key.second;
  }
  std::printf("growth: read+build time per 10x servers (goal: at most 12x); memory per server\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Freed memory stays with the process, so that every build after the first reuses memory that
  // is already mapped instead of paying page faults that depend on the C library's trimming.
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  mallopt(M_MMAP_THRESHOLD, INT_MAX);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  printGrowth();
  benchmark::Shutdown();
  return 0;
}
