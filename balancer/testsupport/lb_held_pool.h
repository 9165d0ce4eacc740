// A worker pool that keeps the work items it is given until the test runs them, or refuses them
// with the status the test sets.
#pragma once

#include <vector>

#include "balancer/processor/timers/lb_work_items.h"
#include "hq/status.h"

namespace hq::testing {

class HeldPool final : public WorkerPool {
 public:
  void release() override {}
  Status queue(void* item, uint64_t, uint64_t, StatusSink*) override {
    if (refusal != HQ_OK) return refusal;
    items.push_back(static_cast<LbWorkItem*>(item));
    return HQ_OK;
  }
  Status shutdown(uint64_t, uint64_t, uint64_t) override { return HQ_OK; }

  std::vector<LbWorkItem*> items;
  Status refusal = HQ_OK;
};

}  // namespace hq::testing
