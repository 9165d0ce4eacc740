#include "platform/rux/serving/call_memory_limit.h"

#include <algorithm>
#include <string>

#include "platform/rux/named_setting.h"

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
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    return options;
  size_t mebibytes = std::stoull(text);
  if (mebibytes == 0 || mebibytes > kMostMebibytes) return options;
  options.callBytesPerProcess = mebibytes * kMebibyte;
  options.callBytesPerConnection = std::min(options.callBytesPerProcess / 4, kConnectionMost);
  return options;
}

}  // namespace hq::rux
