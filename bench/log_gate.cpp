// A record below its logger's level: only the gate runs, nothing is formatted or written.
#include <benchmark/benchmark.h>

#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/log.h"

namespace {

void BM_LogBelowLevel(benchmark::State& state) {
  hq::KernelConfig config;
  config.rootLevel = hq::LOG_INFO;
  hq::KernelHandle kernel = hq::createHostKernel(config);
  hq::Logger* logger = kernel->loggerService()->hqLoggerByName(u"Bench.Gate", 10);
  uint32_t n = 0;
  for (auto _ : state) {
    HQ_LOG_TEXT(logger, hq::LOG_DEBUG, "record %u of %.*s", n, 5, u"bench");
    benchmark::DoNotOptimize(++n);
  }
}
BENCHMARK(BM_LogBelowLevel);

}  // namespace
