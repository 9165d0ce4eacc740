// Waiting through the kernel's task objects.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hq/kernel.h"

namespace hq {

// Waits through `task` until one of `count` events is posted (0) or `milliseconds` pass
// (HQ_E_TIMEOUT); -1 waits without limit, a count of 0 only sleeps. Without a task (null, or the
// kernel table itself) the calling thread's task of this module's kernel is used, else the
// kernel's default task; with neither the answer is HQ_E_NO_TASK at once. `extra` and `flag` go
// to the task unchanged.
Status hqWait(HostTask* task, uint32_t count, HostEvent** events, void* extra, uint8_t flag,
              int32_t milliseconds);
Status hqWait(HostKernel* kernel, uint32_t count, HostEvent** events, void* extra, uint8_t flag,
              int32_t milliseconds);
Status hqWait(std::nullptr_t, uint32_t count, HostEvent** events, void* extra, uint8_t flag,
              int32_t milliseconds);

}  // namespace hq
