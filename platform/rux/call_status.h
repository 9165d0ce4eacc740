// The call-status table: a method's failure or exception, kept in its context for the caller (a
// local caller reads it there; a transport carries it back in its reply).
#pragma once

#include "hq/rux.h"

namespace hq::rux {

class CallStatusOps final : public RuxCallStatus {
 public:
  Status failCall(CallCtx* ctx, Status code, uint64_t textWord, uint32_t storeCode,
                  uint64_t reserved) override;
  Status raiseException(CallCtx* ctx, uint32_t marker) override;
};

}  // namespace hq::rux
