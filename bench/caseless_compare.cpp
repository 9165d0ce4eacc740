// Caseless comparison of names and keywords with the built-in case table: every option, command
// and name lookup passes through it. Throughput is reported in units compared per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "runtime/unicode/case_map.h"

namespace {

// Two texts equal without regard to case, so that every unit pair is looked at.
std::pair<std::u16string, std::u16string> textPair(size_t length, bool wide) {
  std::u16string a, b;
  for (size_t i = 0; i < length; ++i) {
    char16_t unit = wide ? static_cast<char16_t>(0x0410 + i % 32)
                         : static_cast<char16_t>(u'a' + i % 26);
    a.push_back(unit);
    b.push_back(wide ? static_cast<char16_t>(unit + 32) : static_cast<char16_t>(unit - 32));
  }
  return {a, b};
}

void BM_EqualNoCaseAscii(benchmark::State& state) {
  auto [a, b] = textPair(static_cast<size_t>(state.range(0)), false);
  for (auto _ : state)
    benchmark::DoNotOptimize(hq::hqStrEqualNoCase16(a.data(), a.size(), b.data(), b.size()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EqualNoCaseAscii)->Arg(8)->Arg(32)->Arg(256);

void BM_EqualNoCaseCyrillic(benchmark::State& state) {
  auto [a, b] = textPair(static_cast<size_t>(state.range(0)), true);
  for (auto _ : state)
    benchmark::DoNotOptimize(hq::hqStrEqualNoCase16(a.data(), a.size(), b.data(), b.size()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EqualNoCaseCyrillic)->Arg(8)->Arg(256);

void BM_Collate(benchmark::State& state) {
  auto [a, b] = textPair(static_cast<size_t>(state.range(0)), false);
  b += u"   ";
  for (auto _ : state)
    benchmark::DoNotOptimize(hq::hqStrCollate16(a.data(), a.size(), b.data(), b.size()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Collate)->Arg(32);

// A keyword lookup: a name against a table of 111 option names, found at the end.
void BM_KeywordScan(benchmark::State& state) {
  std::vector<std::u16string> names;
  for (int i = 0; i < 111; ++i)
    names.push_back(u"OPTION_NAME_" + std::u16string(1, char16_t(u'A' + i % 26)) +
                    char16_t(u'0' + i / 26));
  std::u16string wanted = names.back();
  for (char16_t& u : wanted) u = u >= u'A' && u <= u'Z' ? static_cast<char16_t>(u + 32) : u;
  for (auto _ : state) {
    int hit = -1;
    for (size_t i = 0; i < names.size() && hit < 0; ++i)
      if (hq::hqStrEqualNoCase16(names[i].data(), names[i].size(), wanted.data(), wanted.size()))
        hit = static_cast<int>(i);
    benchmark::DoNotOptimize(hit);
  }
}
BENCHMARK(BM_KeywordScan);

}  // namespace
