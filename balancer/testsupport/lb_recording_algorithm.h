// An algorithm for unit tests that records what the processor and the model tell it (instance and
// opcode, in order, from any thread) and otherwise keeps the defaults. It lives in the test, not
// in a pool, so its destroy frees nothing.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "algorithms/frame/lb_algorithm.h"

namespace hq::testing {

class LbRecordingAlgorithm : public LbAlgorithm {
 public:
  explicit LbRecordingAlgorithm(LbProcessor* owner) { processor = owner; }
  void destroy() override {}
  Status notify(LbCluster*, LbConnInst* instance, uint32_t code, const void*) override {
    std::lock_guard hold(toldMutex);
    told.push_back({instance, code});
    return HQ_OK;
  }
  struct Told {
    LbConnInst* instance;
    uint32_t code;
    bool operator==(const Told&) const = default;
  };
  std::mutex toldMutex;
  std::vector<Told> told;
};

}  // namespace hq::testing
