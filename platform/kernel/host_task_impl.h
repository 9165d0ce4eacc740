// The wait service of a thread. Every task of a kernel waits on the kernel's WaitHub.
#pragma once

#include "hq/host_task.h"
#include "platform/kernel/wait_hub.h"

namespace hq {

class TaskImpl final : public HostTask {
 public:
  explicit TaskImpl(WaitHub& hub) : hub_(hub) {}

  Status hqTaskWait(uint32_t count, HostEvent** events, void* extra, uint8_t flag,
                    int32_t milliseconds) override;

 private:
  WaitHub& hub_;
};

}  // namespace hq
