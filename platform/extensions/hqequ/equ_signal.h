// The one-shot signal of the hqequ extension.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "hq/hqequ.h"

namespace hq {

class EquSignalImpl final : public EquSignal {
 public:
  void destroy() override;
  void post(uint32_t code) override;
  Status wait(int32_t milliseconds) override;
  Status postedCode(uint32_t* code) override;

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  // Goes from false to true once and never back; guarded by mutex_.
  bool isPosted_ = false;
  // Means something only when isPosted_ is true, so postedCode checks that first.
  uint32_t code_ = 0;
};

}  // namespace hq
