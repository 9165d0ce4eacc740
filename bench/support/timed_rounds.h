// Samples of the benches: each round of a call timed alone, in microseconds.
#pragma once

#include <chrono>
#include <vector>

namespace hq::bench {

inline double microseconds(std::chrono::steady_clock::duration spent) {
  return std::chrono::duration<double, std::micro>(spent).count();
}

// One sample per round of call (which answers whether it did its work); none at all once a call
// fails, so that a failing placement never reads as a fast one.
template <typename Call>
std::vector<double> timed(int rounds, Call call) {
  std::vector<double> samples;
  samples.reserve(size_t(rounds));
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (!call()) return {};
    samples.push_back(microseconds(std::chrono::steady_clock::now() - start));
  }
  return samples;
}

}  // namespace hq::bench
