// A record that passes the gate: formatted by the kernel and appended to a log file in /tmp, from
// one thread and from several at once (as the listener's callback threads log connections).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/log.h"

namespace {

// One kernel logging to one file for the whole program, shared by the benchmark's threads.
hq::Logger* benchLogger() {
  static std::string path = "/tmp/hq_bench_log_" + std::to_string(getpid()) + ".log";
  static hq::KernelHandle kernel = [] {
    hq::KernelConfig config;
    config.rootLevel = hq::LOG_INFO;
    config.logFile = path;
    std::atexit([] { unlink(path.c_str()); });
    return hq::createHostKernel(config);
  }();
  return kernel->loggerService()->hqLoggerByName(u"Bench.Format", 12);
}

void BM_LogFormattedToFile(benchmark::State& state) {
  hq::Logger* logger = benchLogger();
  uint32_t n = 0;
  for (auto _ : state) {
    HQ_LOG_TEXT(logger, hq::LOG_INFO, "record %u of %.*s at %8.8x from %hs", n, 5, u"bench",
                n * 7u, "host");
    ++n;
  }
}
BENCHMARK(BM_LogFormattedToFile)->ThreadRange(1, 8)->UseRealTime();

// A catalogue message, as the UUID port logs each connection.
void BM_LogMessageToFile(benchmark::State& state) {
  hq::Logger* logger = benchLogger();
  for (auto _ : state) HQ_LOG_MSG(logger, hq::LOG_INFO, hq::SHTC_MSG_UUID_CONNECTION, 9, u"127.0.0.1");
}
BENCHMARK(BM_LogMessageToFile)->ThreadRange(1, 8)->UseRealTime();

}  // namespace
