// HostTask: the wait service of one thread.
#pragma once

#include <cstdint>

#include "hq/status.h"

namespace hq {

class HostEvent;

class HostTask {
 public:
  virtual ~HostTask() = default;
  // Waits until one of the events is posted (0) or the time runs out (HQ_E_TIMEOUT); -1 waits
  // without limit; with no events it only sleeps for the time. Time is measured on a monotonic
  // clock.
  virtual Status hqTaskWait(uint32_t count, HostEvent** events, void* extra, uint8_t flag,
                            int32_t milliseconds) = 0;  // slot 14
};

}  // namespace hq
