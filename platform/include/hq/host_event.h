// HostEvent: a manual-reset event that carries the code it was posted with.
// Also called hqEventCode and hqEventPostedCode by some callers: one operation, hqEventGetCode.
#pragma once

#include <cstdint>

#include "hq/status.h"

namespace hq {

struct EventAttrs {
  uint32_t reserved[8] = {};
};

class HostEvent {
 public:
  virtual ~HostEvent() = default;
  virtual void release() = 0;                              // slot 2
  virtual void hqEventPost(uint32_t code) = 0;             // slot 5
  virtual Status hqEventGetCode(uint32_t* code) = 0;       // slot 6: HQ_E_NOT_POSTED before a post
  virtual void hqEventReset() = 0;                         // back to not posted
  virtual bool isPosted() const = 0;
};

}  // namespace hq
