// A HostKernel with a fixed clock and no tasks at all (the empty kernel has no current and no
// default task).
#pragma once

#include "runtime/testsupport/empty_kernel.h"

namespace hq::testing {

class TasklessKernel final : public EmptyKernel {
 public:
  ClockRec clock{0, 0};
  uint32_t clockSelector = 0;
  uint32_t clockFlags = 0;

  Status hqSysQuery(uint32_t selector, void* out, uint32_t flags) override {
    clockSelector = selector;
    clockFlags = flags;
    *static_cast<ClockRec*>(out) = clock;
    return HQ_OK;
  }
};

}  // namespace hq::testing
