// GUID text conversion both ways: key texts of launched servers, named values and log records.
#include <benchmark/benchmark.h>

#include <cstring>

#include "runtime/guid/guid_text.h"

namespace {

// The bytes spell 6ba7b810-9dad-11d1-80b4-00c04fd430c8 with the first three groups stored low byte
// first (10 b8 a7 6b is 6ba7b810), the same id that BM_GuidFromText parses.
hq::Guid sampleGuid() {
  hq::Guid guid;
  const uint8_t bytes[16] = {0x10, 0xb8, 0xa7, 0x6b, 0xad, 0x9d, 0xd1, 0x11,
                             0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  std::memcpy(&guid, bytes, sizeof guid);
  return guid;
}

void BM_GuidToText(benchmark::State& state) {
  hq::Guid guid = sampleGuid();
  char16_t text[hq::kGuidTextLength];
  for (auto _ : state) {
    hq::hqGuidToText16(&guid, text);
    benchmark::DoNotOptimize(text);
    // Makes the compiler treat the text as read in every round, so the stores into it cannot be
    // dropped.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GuidToText);

void BM_GuidFromText(benchmark::State& state) {
  // Lower-case and upper-case hex digits are mixed, so both are parsed.
  const char16_t text[] = u"6ba7b810-9dad-11d1-80B4-00C04FD430C8";
  hq::Guid guid;
  for (auto _ : state) {
    benchmark::DoNotOptimize(hq::hqGuidFromText16(text, &guid));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GuidFromText);

}  // namespace
