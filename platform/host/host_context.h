// A call context of the runtime, bound for the hosting program's own calls into the runtime (the
// component's creation and destruction, the class's registration) and closed when it goes.
#pragma once

#include "hq/kernel.h"
#include "hq/rux.h"

namespace hq {

class HostContext {
 public:
  explicit HostContext(HostKernel* kernel);
  ~HostContext();
  HostContext(const HostContext&) = delete;
  HostContext& operator=(const HostContext&) = delete;

  bool bound() const { return bound_; }
  CallCtx* context() { return reinterpret_cast<CallCtx*>(storage_); }

 private:
  alignas(16) unsigned char storage_[HQ_CALL_CTX_SIZE] = {};
  bool bound_ = false;
};

}  // namespace hq
