// Reading a STOMP frame from the broker fed whole and one byte at a time (as a broker that drips
// its bytes sends it): both must grow with the frame's size, not with its square, so the dripped
// reading of a 60 KiB head stays within a small factor of the whole one.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "platform/mqi/stomp/stomp_frame.h"

namespace {

// A MESSAGE whose head is about headBytes long, in 100 headers (within the reader's bounds).
std::string frameWithHead(size_t headBytes) {
  std::string frame = "MESSAGE\n";
  for (int i = 0; i < 100; ++i) frame += "header-" + std::to_string(i) + ":" + std::string(headBytes / 100, 'v') + "\n";
  return frame + "\nbody" + '\0';
}

void readFrame(benchmark::State& state, size_t piece) {
  const std::string bytes = frameWithHead(size_t(state.range(0)));
  for (auto _ : state) {
    hq::mqi::StompFrameReader reader;
    hq::mqi::StompFrame frame;
    std::string error;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      reader.feed(std::string_view(bytes).substr(at, piece));
      benchmark::DoNotOptimize(reader.next(&frame, &error));
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
  state.SetComplexityN(state.range(0));
}

void BM_StompHeadWhole(benchmark::State& state) { readFrame(state, size_t(1) << 30); }
void BM_StompHeadDripped(benchmark::State& state) { readFrame(state, 1); }

BENCHMARK(BM_StompHeadWhole)->RangeMultiplier(4)->Range(1 << 10, 60 << 10)->Complexity(benchmark::oN);
BENCHMARK(BM_StompHeadDripped)->RangeMultiplier(4)->Range(1 << 10, 60 << 10)->Complexity(benchmark::oN);

}  // namespace
