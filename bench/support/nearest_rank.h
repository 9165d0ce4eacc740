// Figures of timing samples by the nearest-rank rule, shared by the benchmarks that print them.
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

// What a bench prints of one way: the extremes, the median and one upper percentile.
struct Figures {
  double min, median, upper, max;
};

// Figures of non-empty samples, `upper` naming the upper percentile (0.9 for p90, 0.99 for p99).
inline Figures figures(std::vector<double> samples, double upper) {
  std::sort(samples.begin(), samples.end());
  return {samples.front(), nearestRank(samples, 0.5), nearestRank(samples, upper), samples.back()};
}

}  // namespace hqbench
