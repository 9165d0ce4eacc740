// A record that passes the gate: formatted by the kernel and appended to a log file in /tmp.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/log.h"

namespace {

void BM_LogFormattedToFile(benchmark::State& state) {
  std::string path = "/tmp/hq_bench_log_" + std::to_string(getpid()) + ".log";
  {
    hq::KernelConfig config;
    config.rootLevel = hq::LOG_INFO;
    config.logFile = path;
    hq::KernelHandle kernel = hq::createHostKernel(config);
    hq::Logger* logger = kernel->loggerService()->hqLoggerByName(u"Bench.Format", 12);
    uint32_t n = 0;
    for (auto _ : state) {
      HQ_LOG_TEXT(logger, hq::LOG_INFO, "record %u of %.*s at %8.8x from %hs", n, 5, u"bench",
                  n * 7u, "host");
      ++n;
    }
  }
  unlink(path.c_str());
}
BENCHMARK(BM_LogFormattedToFile);

}  // namespace
