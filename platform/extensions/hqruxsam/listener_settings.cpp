#include "platform/extensions/hqruxsam/listener_settings.h"

#include <sys/resource.h>

#include <limits>

#include "hq/hqruxsam.h"
#include "hq/kernel.h"
#include "platform/extensions/hqruxsam/listener_limits.h"

namespace hq {
namespace {

constexpr uint64_t kMaxCap = std::numeric_limits<uint32_t>::max();
// A day: longer would only keep a dead peer's queue.
constexpr uint64_t kLongestSendTimeout = 24 * 60 * 60;

// The decimal number the named value holds, or 0 when it is unset or not a number.
uint64_t settingNumber(HostKernel* kernel, const char16_t* name, uint32_t length) {
  char16_t text[24];
  uint64_t size = sizeof text;
  if (!kernel || kernel->hqNamedValueGet(name, length, HQ_NV_TEXT, text, &size) != HQ_OK)
    return 0;
  uint64_t value = 0;
  size_t units = size / sizeof(char16_t);
  for (size_t i = 0; i < units; ++i) {
    if (text[i] < u'0' || text[i] > u'9') return 0;
    value = value * 10 + uint64_t(text[i] - u'0');
    if (value > kMaxCap) return kMaxCap;
  }
  return value;
}

uint64_t shareOfOpenFiles() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxCap;
  uint64_t share = uint64_t(limit.rlim_cur) / kPortShareDenominator * kPortShareNumerator;
  return share ? share : 1;
}

}  // namespace

uint32_t portConnectionCap(HostKernel* kernel) {
  uint64_t cap = settingNumber(kernel, HQ_LISTENER_PORT_CONNECTIONS,
                               HQ_LISTENER_PORT_CONNECTIONS_LENGTH);
  if (!cap) cap = shareOfOpenFiles();
  return uint32_t(cap < kMaxCap ? cap : kMaxCap);
}

std::chrono::milliseconds sendTimeout(HostKernel* kernel) {
  uint64_t seconds = settingNumber(kernel, HQ_LISTENER_SEND_TIMEOUT, HQ_LISTENER_SEND_TIMEOUT_LENGTH);
  if (!seconds) seconds = HQ_LISTENER_SEND_TIMEOUT_DEFAULT;
  return std::chrono::seconds(seconds < kLongestSendTimeout ? seconds : kLongestSendTimeout);
}

}  // namespace hq
