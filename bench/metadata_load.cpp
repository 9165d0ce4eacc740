// The configuration load of a 1,000-server configuration read from the metadata server beside the
// load of the same configuration from an LDIF file, in one run. Both are made from one list of
// records (a hatcher on localhost, each server with its Bridge port, command and encryption
// algorithm); a run is refused unless both admit every server and list the same configuration.
//
// The metadata load runs in this process the path srvhatch takes through the metaserver, without
// the socket: shtcKvrLoad binds its call context through the state's session factory, whose
// metadata interface hands the options text (UTF-8) to the metaserver's query engine over the
// repository read once, as the server holds it, and returns the answer as UTF-16; hqeomres
// (loaded by name from lib/ beside bin/) reads it, then the build runs as for the file. Times are
// the CPU time of the loading thread; after the runs the medians of each load and its parts are
// printed, with the ratio of the two.
//
//   build/<tree>/bin/bench_metadata_load   (an optimised build)
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/in_process_contexts.h"
#include "bench/support/in_process_metadata.h"
#include "bench/support/nearest_rank.h"
#include "hatcher/config/build/config_build.h"
#include "hatcher/config/build/operator_password.h"
#include "hatcher/config/build/queue_def.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/ldif/ldif_load.h"
#include "hatcher/config/metadata/metadata_query.h"
#include "hatcher/core/start/config_load.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/listen_port.h"
#include "platform/extensions/hqfileio/utf8_text.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/options/typed_option_set.h"
#include "runtime/rux/runtime_lock_ops.h"
#include "runtime/rux/session_bind.h"
#include "runtime/testsupport/recording_metadata.h"
#include "services/metaserver/query/metadata_query.h"
#include "services/metaserver/repository/meta_repository.h"
#include "tools/hqcheckconfig/config_listing.h"
#include "tools/hqcheckconfig/dry_configuration.h"

namespace {

constexpr int kServers = 1000;
constexpr int kFirstServerPort = 20000;
constexpr char kRepository[] = "Bench";

double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// One configuration in both forms, made from the same records.
struct Sources {
  std::string ldif;
  std::string repository;
};

std::string serverDn(int i) { return "zelServerCn=server" + std::to_string(i) + ",ou=servers,dc=example,dc=org"; }

Sources generate(int servers) {
  const std::string hatcher = "zelHatcherCn=hatcher1,ou=hatchers,dc=example,dc=org";
  const std::string machines = "cn=localhost,ou=machines";
  Sources out;
  out.ldif = "dn: " + hatcher + "\nobjectClass: zelHatcher\nzelHatcherCn: hatcher1\n"
             "zelMachineDNSName: localhost\nzelOperatorPort: 18571\n\n";
  out.repository = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Repository Name=\"" + std::string(kRepository) +
                   "\">\n<ServerComponent Id=\"" + hatcher + "\" Name=\"hatcher1\" PublicType=\"Hatcher.Rux\">"
                   "<SourceConnections><Ref Id=\"cn=Operator," + hatcher + "\"/></SourceConnections>"
                   "<SoftwareTrees><Ref Id=\"cn=MachineGroup," + hatcher + "\"/></SoftwareTrees></ServerComponent>\n"
                   "<TCPIPConnection Id=\"cn=Operator," + hatcher + "\" HostName=\"localhost\" Port=\"18571\" "
                   "ApplicationProtocol=\"Operator\"/>\n"
                   "<Tree Id=\"cn=MachineGroup," + hatcher + "\" TreeType=\"MachineGroup\"><Members><Ref Id=\"" +
                   machines + "\"/></Members></Tree>\n<Machine Id=\"" + machines + "\" Name=\"localhost\"/>\n";
  for (int i = 0; i < servers; ++i) {
    const std::string n = std::to_string(i);
    const std::string dn = serverDn(i);
    const std::string port = std::to_string(kFirstServerPort + i);
    const std::string command = "/opt/servers/bin/server --kind workspace --instance " + n;
    out.ldif += "dn: " + dn + "\nobjectClass: zelServer\nzelServerCn: server" + n +
                "\nzelMachineDNSName: localhost\nzelProtocol: Bridge\nzelPort: " + port + "\nzelCommand: " + command +
                "\nzelNetEncrAlg: AES\n\n";
    out.repository += "<ServerComponent Id=\"" + dn + "\" Name=\"server" + n + "\">"
                      "<Property Name=\"Command\" Value=\"" + command + "\"/>"
                      "<Property Name=\"ServerEncryptionAlgorithms\" Value=\"AES\"/>"
                      "<UsingComponents><Ref Id=\"" + hatcher + "\"/></UsingComponents>"
                      "<SourceConnections><Ref Id=\"cn=Bridge," + dn + "\"/></SourceConnections>"
                      "<SoftwareTrees><Ref Id=\"cn=MachineGroup," + hatcher + "\"/></SoftwareTrees>"
                      "</ServerComponent>\n<TCPIPConnection Id=\"cn=Bridge," + dn + "\" HostName=\"localhost\" "
                      "Port=\"" + port + "\" ApplicationProtocol=\"Bridge\"/>\n";
  }
  out.repository += "</Repository>\n";
  return out;
}

std::u16string utf16(std::string_view text) {
  std::u16string out;
  hq::fileio::appendUtf16FromUtf8(text, out);
  return out;
}

// One load: what each part took, what it admitted and how the configuration lists.
struct Run {
  double read = 0;   // the source read (for the metadata load: query, answer and reader)
  double query = 0;  // metadata only: the query engine with the wire's conversions
  double build = 0;
  int admitted = 0;
  std::string listing;
};

// One load of one source as hqcheckconfig runs it (a listener that binds nothing).
class Load {
 public:
  Load(hq::HostKernel* kernel, uint32_t sourceKind, std::u16string* path,
       hq::bench::InProcessContexts* contexts)
      : dry_(kernel, sourceKind, path ? *path : std::u16string(), "bench configuration"),
        contexts_(contexts) {
    dry_.state().sessionFactory = contexts;
  }

  bool run(Run* run, hq::bench::InProcessMetadata* metadata) {
    *run = Run{};
    if (metadata) metadata->seconds = 0;
    const double start = cpuSeconds();
    hq::Status status = readSource();
    const double read = cpuSeconds();
    if (status == 0) status = dry_.build();
    const double built = cpuSeconds();
    run->admitted = dry_.admitted();
    run->listing = hq::checkconfig::listConfiguration(dry_.config());
    dry_.tearDown();
    run->read = read - start;
    run->query = metadata ? metadata->seconds : 0;
    run->build = built - read;
    return status == 0;
  }

 private:
  hq::Status readSource() {
    if (dry_.state().sourceKind == hq::SHTC_SOURCE_LDIF) return hq::shtcLdifLoad(&dry_.config());
    alignas(hq::CallCtx) unsigned char storage[hq::HQ_CALL_CTX_SIZE];
    hq::CallCtx* ctx = new (storage) hq::CallCtx{};
    if (hq::Status status = contexts_->bind(ctx, sizeof storage, nullptr)) return status;
    hq::Status status = hq::shtcKvrLoad(&dry_.config(), ctx);
    hq::hqRuxCtxEnd(ctx);
    return status;
  }

  hq::checkconfig::DryConfiguration dry_;
  hq::bench::InProcessContexts* contexts_;
};

// The parts of every measured load of one source, and the last load itself.
struct Samples {
  std::vector<double> total, read, query, build;
  Run last;

  void add(const Run& run) {
    total.push_back(run.read + run.build);
    read.push_back(run.read);
    query.push_back(run.query);
    build.push_back(run.build);
    last = run;
  }
};

double median(const std::vector<double>& samples) { return hqbench::figures(samples, 0.5).median; }

// Everything both loads share in one run: the kernel, the file, the repository as the server
// holds it, and what each load measured.
struct Bench {
  hq::KernelHandle kernel;
  std::string path;
  std::u16string path16;
  hq::meta::Repository repository;
  Samples ldif;
  Samples metadata;
  std::string problem;

  static Bench& get() {
    static Bench bench;
    return bench;
  }

 private:
  Bench() {
    hq::KernelConfig kernelConfig;
    kernelConfig.rootLevel = hq::LOG_WARN;  // the build's own INFO lines are not what is measured
    kernel = hq::createHostKernel(kernelConfig);
    hqKernel = kernel.get();
    kernel->hqNamedValueSet(hq::SHTC_DEFAULT_OPERATOR_PASSWORD, hq::SHTC_DEFAULT_OPERATOR_PASSWORD_LENGTH, 1,
                            hq::HQ_NV_TEXT, u"bench-only", 0, 0, 0);
    const Sources sources = generate(kServers);
    char name[] = "/tmp/hqmeta_benchXXXXXX";
    int fd = mkstemp(name);
    if (fd < 0 || write(fd, sources.ldif.data(), sources.ldif.size()) != ssize_t(sources.ldif.size()))
      problem = "the LDIF file cannot be written";
    if (fd >= 0) close(fd);
    path = name;
    path16 = utf16(path);
    if (!hq::meta::readRepository(sources.repository, &repository, &problem) && problem.empty())
      problem = "the repository does not read";
  }
  ~Bench() { std::remove(path.c_str()); }
};

void measure(benchmark::State& state, uint32_t sourceKind) {
  Bench& bench = Bench::get();
  if (!bench.problem.empty()) return state.SkipWithError(bench.problem.c_str());
  hq::bench::InProcessMetadata metadata(bench.repository);
  hq::bench::InProcessContexts contexts(metadata, utf16(kRepository));
  const bool fromFile = sourceKind == hq::SHTC_SOURCE_LDIF;
  Samples& samples = fromFile ? bench.ldif : bench.metadata;
  samples = Samples{};
  Run run;
  auto once = [&] {
    Load load(bench.kernel.get(), sourceKind, fromFile ? &bench.path16 : nullptr, &contexts);
    return load.run(&run, fromFile ? nullptr : &metadata);
  };
  once();  // the first touch of fresh memory is paid once per process, not per load
  for (auto _ : state) {
    if (!once()) return state.SkipWithError("the configuration does not load");
    state.SetIterationTime(run.read + run.build);
    samples.add(run);
  }
  if (run.admitted != kServers) return state.SkipWithError("not every server was admitted");
  state.counters["read_s"] = median(samples.read);
  state.counters["build_s"] = median(samples.build);
  if (!fromFile) state.counters["query_s"] = median(samples.query);
}

void LdifLoad(benchmark::State& state) { measure(state, hq::SHTC_SOURCE_LDIF); }
void MetadataLoad(benchmark::State& state) { measure(state, hq::SHTC_SOURCE_METADATA); }
BENCHMARK(LdifLoad)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MetadataLoad)->UseManualTime()->Unit(benchmark::kMillisecond);

// Medians of each part, and the ratio of the two loads' medians.
void printRatio() {
  const Bench& bench = Bench::get();
  const Samples& file = bench.ldif;
  const Samples& meta = bench.metadata;
  if (file.total.empty() || meta.total.empty() || file.last.admitted != kServers ||
      meta.last.admitted != kServers)
    return;
  if (file.last.listing != meta.last.listing) {
    std::printf("\nthe two loads list different configurations: no ratio\n");
    return;
  }
  std::printf("\n%d servers, the same configuration from both sources (medians)\n", kServers);
  std::printf("  LDIF file:       %8.1f ms (read %.1f, build %.1f)\n", median(file.total) * 1e3,
              median(file.read) * 1e3, median(file.build) * 1e3);
  std::printf("  metadata server: %8.1f ms (query %.1f, query and answer read %.1f, build %.1f)\n",
              median(meta.total) * 1e3, median(meta.query) * 1e3, median(meta.read) * 1e3,
              median(meta.build) * 1e3);
  std::printf("  ratio metadata / LDIF: %.2f\n", median(meta.total) / median(file.total));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  printRatio();
  benchmark::Shutdown();
  hqKernel = nullptr;
  return 0;
}
