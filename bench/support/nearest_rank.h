// Percentiles of timing samples by the nearest-rank rule, shared by the benchmarks that print them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace hqbench {

// The p-th percentile (0 < p <= 1) of sorted, non-empty samples: the smallest sample that at
// least p of them do not exceed.
inline double nearestRank(const std::vector<double>& sorted, double p) {
  size_t index = static_cast<size_t>(p * sorted.size() + 0.999999);
  return sorted[std::clamp<size_t>(index, 1, sorted.size()) - 1];
}

}  // namespace hqbench
