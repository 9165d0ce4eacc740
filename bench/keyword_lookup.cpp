// Keyword lookup in a table of the attribute table's size (55 rows): rows of one length, so the
// length test rejects nothing and every row is compared without regard to case (the worst case),
// and rows of varied lengths, where most rows are passed over on their length alone.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "runtime/options/keyword_table.h"

namespace {

constexpr int kRows = 55;

struct Table {
  std::vector<std::u16string> names;
  std::vector<hq::KeywordRow> rows;
};

// "zelAttribute00" .. "zelAttribute54", or names of 4 to 30 units when varied.
Table makeTable(bool variedLengths) {
  Table table;
  for (int i = 0; i < kRows; ++i) {
    std::u16string name = u"zelAttribute";
    name += static_cast<char16_t>(u'0' + i / 10);
    name += static_cast<char16_t>(u'0' + i % 10);
    if (variedLengths) name = name.substr(0, 4 + i % 11) + std::u16string(i / 11 * 3, u'x');
    table.names.push_back(name);
  }
  for (int i = 0; i < kRows; ++i) {
    const std::u16string& name = table.names[static_cast<size_t>(i)];
    table.rows.push_back({name.data(), name.size(), static_cast<uint32_t>(i), hq::HQ_TV_STRING, 1, nullptr, 0});
  }
  return table;
}

// Looks up the last row's name in another case: the lookup walks the whole table.
void lookUpLast(benchmark::State& state, bool variedLengths, uint32_t exactCase) {
  Table table = makeTable(variedLengths);
  std::u16string wanted = table.names.back();
  if (!exactCase)
    for (char16_t& unit : wanted) unit = unit >= u'a' && unit <= u'z' ? unit - 32 : unit;
  for (auto _ : state) {
    const hq::KeywordRow* row = hq::hqKeywordFind(table.rows.data(), kRows, exactCase, wanted.data(), wanted.size());
    benchmark::DoNotOptimize(row);
  }
}

void BM_KeywordFindLastOneLengthCaseless(benchmark::State& state) { lookUpLast(state, false, 0); }
void BM_KeywordFindLastOneLengthExact(benchmark::State& state) { lookUpLast(state, false, 1); }
void BM_KeywordFindLastVariedLengthsCaseless(benchmark::State& state) { lookUpLast(state, true, 0); }

// A name no row has: the full walk, as for every unknown attribute of an entry.
void BM_KeywordFindMiss(benchmark::State& state) {
  Table table = makeTable(false);
  std::u16string missing = u"zelAttributeZZ";
  for (auto _ : state) {
    const hq::KeywordRow* row = hq::hqKeywordFind(table.rows.data(), kRows, 0, missing.data(), missing.size());
    benchmark::DoNotOptimize(row);
  }
}

BENCHMARK(BM_KeywordFindLastOneLengthCaseless);
BENCHMARK(BM_KeywordFindLastOneLengthExact);
BENCHMARK(BM_KeywordFindLastVariedLengthsCaseless);
BENCHMARK(BM_KeywordFindMiss);

}  // namespace
