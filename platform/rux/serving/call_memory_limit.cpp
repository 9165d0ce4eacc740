/*
 * Turns a mebibyte count from a named setting into two byte bounds, and hands the options back
 * unchanged when the text is no number from 1 to 2^20.
 */
#include "platform/rux/serving/call_memory_limit.h"

#include <algorithm>
#include <string>

#include "platform/rux/named_setting.h"
#include "runtime/textutil/decimal_in_range.h"

namespace hq::rux {

namespace {

constexpr size_t kMebibyte = size_t{1} << 20;
constexpr size_t kConnectionMost = 64 * kMebibyte;
// srvhatch takes no more than this (1 TiB).
constexpr size_t kMostMebibytes = size_t{1} << 20;

}  // namespace

transport::ConnectionOptions withCallMemoryLimit(HostKernel* kernel,
                                                 transport::ConnectionOptions options) {
  std::string text = namedSettingText(kernel, kCallMemoryLimitValue);
  uint64_t mebibytes = 0;
  if (!hqDecimalInRange(text, 10, 1, kMostMebibytes, &mebibytes)) return options;
  options.callBytesPerProcess = mebibytes * kMebibyte;
  // A setting of 100 gives a connection 25 MiB; from 256 up the quarter reaches the cap of 64 MiB.
  options.callBytesPerConnection = std::min(options.callBytesPerProcess / 4, kConnectionMost);
  return options;
}

}  // namespace hq::rux
