/*
 * Overlays limits from the kernel's named settings on a connection's options: call memory first,
 * then call threads, then the frame timeout. The settings are independent, so a text that is no
 * number in its range leaves its own fields as the caller passed them.
 */
#include "platform/rux/serving/call_limits.h"

#include <algorithm>
#include <string>

#include "platform/rux/named_setting.h"
#include "platform/rux/serving/call_memory_limit.h"
#include "runtime/textutil/decimal_in_range.h"

namespace hq::rux {

namespace {

constexpr uint64_t kMostCallThreads = 65536;
constexpr size_t kCallerLeast = 8;
constexpr uint64_t kMostSeconds = 24 * 60 * 60;

bool numberSetting(HostKernel* kernel, const char16_t* name, uint64_t most, uint64_t* out) {
  return hqDecimalInRange(namedSettingText(kernel, name), 10, 1, most, out);
}

}  // namespace

transport::ConnectionOptions withCallLimits(HostKernel* kernel,
                                            transport::ConnectionOptions options) {
  options = withCallMemoryLimit(kernel, options);
  uint64_t number = 0;
  if (numberSetting(kernel, kCallThreadsValue, kMostCallThreads, &number)) {
    options.callsPerProcess = size_t(number);
    // The outer min wins over the floor of 8: 100 threads give a caller 25, 20 give 8, and 4 give
    // 4.
    options.callsPerCaller = std::min(options.callsPerProcess,
                                      std::max(options.callsPerProcess / 4, kCallerLeast));
  }
  if (numberSetting(kernel, kFrameTimeoutValue, kMostSeconds, &number))
    options.frameTimeout = std::chrono::seconds(number);
  return options;
}

}  // namespace hq::rux
