// The runtime's call status as the class's dispatch meets it: every failure code is kept, in order,
// and answered with itself; an exception is all ones.
#pragma once

#include <vector>

#include "hq/rux.h"

namespace hq::testing {

class RecordingCallStatus final : public RuxCallStatus {
 public:
  Status failCall(CallCtx*, Status code, uint64_t, uint32_t, uint64_t) override {
    failed.push_back(code);
    return code;
  }
  Status raiseException(CallCtx*, uint32_t) override { return 0xFFFFFFFF; }
  std::vector<Status> failed;
};

}  // namespace hq::testing
