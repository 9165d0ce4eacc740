// A reference for tests that counts the uses its holders add and give back (as the runtime hands
// references in cells, or as a class hands one out), and answers the count as AddRef and Release
// report it.
#pragma once

#include <atomic>
#include <cstdint>

#include "hq/rux.h"

namespace hq::testing {

class CountedInterface final : public RuxInterface {
 public:
  explicit CountedInterface(uint64_t initial = 1) : uses(initial) {}

  Status addRef(CallCtx*, uint32_t* count) override {
    uint64_t now = ++uses;
    if (count) *count = static_cast<uint32_t>(now);
    return HQ_OK;
  }
  Status release(CallCtx*, uint32_t* count) override {
    uint64_t now = --uses;
    if (count) *count = static_cast<uint32_t>(now);
    return HQ_OK;
  }

  std::atomic<uint64_t> uses;
};

}  // namespace hq::testing
