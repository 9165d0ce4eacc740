// The cluster load of the load-balancing processor for 1, 10 and 100 clusters of 10 servers each,
// beside `xmllint --noout` on the same answer text, in one run.
//
// The processor is the module hqbalancer, loaded by name as srvhatch loads it; the clusters are
// loaded as its start loads them in load mode 1 (lbLoadClustersById): the cluster query goes to
// the metaserver's query engine over a repository read once, in this process (the wire's UTF-8
// and UTF-16 conversions included), hqeomres reads the answer, and the model of every cluster is
// built (algorithm hqpickrecent, servers, the one hatcher definition, the local machine, peers and
// instances) and torn down again after each load. xmllint gets the answer of the same query as a
// UTF-8 file and is timed from its start to its exit. Times are wall-clock; after the runs the
// medians are printed with the ratio load / xmllint per size.
//
//   build/<tree>/bin/bench_lb_cluster_load   (an optimised build)
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "balancer/model/records/lb_construction.h"
#include "balancer/model/loading/lb_loading.h"
#include "balancer/processor/lb_processor.h"
#include "bench/support/in_process_contexts.h"
#include "bench/support/in_process_metadata.h"
#include "bench/support/lb_bench_clusters.h"
#include "bench/support/nearest_rank.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/server_def.h"
#include "platform/extensions/hqfileio/utf8_text.h"
#include "platform/host/identity_service.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/rux/runtime_lock_ops.h"
#include "runtime/testsupport/recording_metadata.h"
#include "services/metaserver/query/metadata_query.h"
#include "services/metaserver/repository/meta_repository.h"

extern char** environ;

namespace {

constexpr int kMaxClusters = 100;
constexpr int kServersPerCluster = 10;
constexpr char kRepository[] = "Bench";
constexpr char kHatcher[] = "A5HT0001.BENCH";

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string clusterId(int c) { return "A5LS" + std::to_string(1000 + c) + ".BENCH"; }

using hq::bench::utf16;

// kMaxClusters logical servers balanced by hqpickrecent, kServersPerCluster servers each.
std::vector<hq::bench::LbBenchCluster> clusterSpecs() {
  std::vector<hq::bench::LbBenchCluster> clusters;
  for (int c = 0; c < kMaxClusters; ++c) {
    const std::string servers = "A5SV" + std::to_string(1000 + c) + ".";
    clusters.push_back(hq::bench::lbBenchCluster(clusterId(c), "hqpickrecent", servers, kServersPerCluster));
  }
  return clusters;
}

struct Samples {
  std::vector<double> load, xmllint;
};

// Everything the runs share: the kernel, the processor module, the repository and the figures.
struct Bench {
  hq::KernelHandle kernel;
  std::optional<hq::SystemIdentityService> identity;  // srvhatch lends its kernel one
  hq::LbProcessor* processor = nullptr;
  hq::meta::Repository repository;
  hq::bench::LbBenchDefinitions definitions{clusterSpecs()};
  std::map<int, Samples> samples;
  std::string problem;

  static Bench& get() {
    static Bench bench;
    return bench;
  }

 private:
  Bench() {
    hq::KernelConfig config;
    config.rootLevel = hq::LOG_WARN;  // the load's own TRACE and INFO lines are not what is measured
    kernel = hq::createHostKernel(config);
    hqKernel = kernel.get();
    identity.emplace(kernel.get());
    kernel->setIdentityService(&*identity);
    if (!hq::meta::readRepository(hq::bench::lbBenchRepository(kRepository, kHatcher, clusterSpecs()), &repository, &problem) && problem.empty())
      problem = "the repository does not read";
    processor = static_cast<hq::LbProcessor*>(kernel->hqExtLoad(u"hqbalancer", 10, kernel->statusSink()));
    if (!processor) {
      problem = "hqbalancer cannot be loaded";
      return;
    }
    const std::u16string repositoryName = utf16(kRepository);
    const std::u16string hatcher = utf16(kHatcher);
    if (hq::lbPoolTextCopy(processor->pool, repositoryName.data(), repositoryName.size(),
                           &processor->repositoryName) != hq::HQ_OK ||
        hq::lbPoolTextCopy(processor->pool, hatcher.data(), hatcher.size(), &processor->hatcherId) != hq::HQ_OK)
      problem = "out of memory";
  }
  ~Bench() {
    if (processor) processor->release();
    kernel->setIdentityService(nullptr);
    hqKernel = nullptr;
  }
};

void dropClusters(hq::LbProcessor* processor) {
  std::vector<hq::LbCluster*> clusters(processor->clusters.begin(), processor->clusters.end());
  for (hq::LbCluster* cluster : clusters) cluster->destroy();
}

// xmllint --noout on the file, from its start to its exit; false when it does not read the file.
bool runXmllint(const std::string& path, double* seconds) {
  const char* argv[] = {"xmllint", "--noout", path.c_str(), nullptr};
  const double start = wallSeconds();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xmllint", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  *seconds = wallSeconds() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ClusterLoad(benchmark::State& state) {
  Bench& bench = Bench::get();
  if (!bench.problem.empty()) return state.SkipWithError(bench.problem.c_str());
  const int clusters = int(state.range(0));
  hq::bench::InProcessMetadata metadata(bench.repository);
  hq::bench::InProcessContexts contexts(metadata, utf16(kRepository));
  bench.processor->sessionFactory = &contexts;
  Samples& samples = bench.samples[clusters];
  samples.load.clear();
  hq::Status status = hq::HQ_OK;
  auto once = [&](double* seconds) {
    bench.definitions.reset();
    const double start = wallSeconds();
    status = hq::lbLoadClustersById(bench.processor, bench.kernel->statusSink(), uint32_t(clusters),
                                    bench.definitions.all.data());
    *seconds = wallSeconds() - start;
    const bool whole = status == hq::HQ_OK && bench.processor->clusters.count == clusters;
    dropClusters(bench.processor);
    return whole;
  };
  double seconds = 0;
  if (!once(&seconds)) {
    bench.processor->sessionFactory = nullptr;
    char why[64];
    std::snprintf(why, sizeof why, "the clusters do not load (status 0x%08x)", unsigned(status));
    return state.SkipWithError(why);
  }
  for (auto _ : state) {
    if (!once(&seconds)) break;
    state.SetIterationTime(seconds);
    samples.load.push_back(seconds);
  }
  bench.processor->sessionFactory = nullptr;

  // The same answer text for xmllint, as the metadata server sent it.
  char path[] = "/tmp/hq_lb_answerXXXXXX";
  int fd = mkstemp(path);
  bool written = fd >= 0 && write(fd, metadata.latest.data(), metadata.latest.size()) == ssize_t(metadata.latest.size());
  if (fd >= 0) close(fd);
  samples.xmllint.clear();
  for (size_t i = 0; written && i < samples.load.size(); ++i) {
    double lint = 0;
    if (!runXmllint(path, &lint)) break;
    samples.xmllint.push_back(lint);
  }
  std::remove(path);
  state.counters["answer_kB"] = double(metadata.latest.size()) / 1024;
}
BENCHMARK(ClusterLoad)->Arg(1)->Arg(10)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond);

double median(const std::vector<double>& samples) { return hqbench::figures(samples, 0.5).median; }

void printRatios() {
  bool header = false;
  for (const auto& [clusters, samples] : Bench::get().samples) {
    if (samples.load.empty() || samples.xmllint.empty()) continue;
    if (!header) std::printf("\nclusters of %d servers (medians)\n", kServersPerCluster);
    header = true;
    const double load = median(samples.load), lint = median(samples.xmllint);
    std::printf("  %3d clusters: load %8.2f ms   xmllint --noout %8.2f ms   ratio load / xmllint %.2f\n",
                clusters, load * 1e3, lint * 1e3, load / lint);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  printRatios();
  benchmark::Shutdown();
  return 0;
}
