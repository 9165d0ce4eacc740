// HostThread: a kernel thread with an optional start and end event.
#pragma once

#include <cstdint>

#include "hq/status.h"

namespace hq {

class HostEvent;

struct ThreadSpec {
  void (*routine)(void* argument) = nullptr;
  void* argument = nullptr;
  HostEvent* startEvent = nullptr;  // posted with 0 once the thread runs
  HostEvent* endEvent = nullptr;    // posted with 0 when the routine has returned
};

class HostThread {
 public:
  virtual ~HostThread() = default;
  // Waits for the thread to end, then frees it.
  virtual void release() = 0;
  virtual Status join(int32_t milliseconds) = 0;
};

}  // namespace hq
