// A manual-reset event: stays posted, with the code of its latest post, until it is reset.
#pragma once

#include <atomic>
#include <string>

#include "hq/host_event.h"
#include "platform/kernel/wait_hub.h"

namespace hq {

class EventImpl final : public HostEvent {
 public:
  EventImpl(WaitHub& hub, const char* name) : hub_(hub), name_(name ? name : "") {}

  void release() override { delete this; }
  void hqEventPost(uint32_t code) override;
  Status hqEventGetCode(uint32_t* code) override;
  void hqEventReset() override;
  bool isPosted() const override { return posted_.load(std::memory_order_acquire); }

 private:
  WaitHub& hub_;
  std::string name_;
  std::atomic<bool> posted_{false};
  uint32_t code_ = 0;  // guarded by hub_.mutex
};

}  // namespace hq
