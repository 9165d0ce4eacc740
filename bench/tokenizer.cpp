// Tokenizer throughput on long option lines of n options (plain, quoted and grouped values in
// turn). The time per line must grow linearly with n: the fitted complexity is reported as O(N).
#include <benchmark/benchmark.h>

#include <string>

#include "platform/kernel/kernel_factory.h"
#include "runtime/tokenizer/option_token.h"

namespace {

std::u16string optionLine(int64_t options) {
  std::u16string line;
  for (int64_t i = 0; i < options; ++i) {
    switch (i % 4) {
      case 0: line += u"name" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u"=value "; break;
      case 1: line += u"quoted='a value with blanks' "; break;
      case 2: line += u"group=(one, two, \"thr ee\", four) "; break;
      default: line += u"flag "; break;
    }
  }
  return line;
}

void BM_TokenizeOptionLine(benchmark::State& state) {
  hq::KernelConfig config;
  config.logFile = "/dev/null";
  hq::KernelHandle kernel = hq::createHostKernel(config);
  hq::MemPool* pool = kernel->hqPoolCreate(nullptr, nullptr, "bench");
  std::u16string line = optionLine(state.range(0));
  for (auto _ : state) {
    hq::OptionToken* list = nullptr;
    uint32_t length = static_cast<uint32_t>(line.size());
    hq::Status status = hq::hqOptTokenize(&list, line.data(), &length, hq::HQ_OPTTOK_PREPEND, pool);
    if (status != hq::HQ_OK) state.SkipWithError("the line did not tokenize");
    hq::hqOptTokListFree(list, pool);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size() * 2));
  state.SetComplexityN(state.range(0));
  pool->hqPoolDestroy();
}

BENCHMARK(BM_TokenizeOptionLine)->RangeMultiplier(4)->Range(16, 16384)->Complexity(benchmark::oN);

}  // namespace
