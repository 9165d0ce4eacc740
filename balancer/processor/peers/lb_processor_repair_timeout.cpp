// The connection repair time-out of the cluster health check, from the environment.
#include <cstdint>

#include "balancer/processor/lb_processor_impl.h"
#include "hq/kernel.h"
#include "runtime/frame/log.h"
#include "runtime/textutil/text_number.h"

namespace hq {
namespace {

constexpr uint32_t kMinimum = 5;
constexpr uint32_t kMaximum = 14400;
constexpr uint32_t kDefault = 30;
// Five units: a value longer than that is above the maximum anyway.
constexpr uint64_t kOfferedBytes = 10;

uint32_t tooHigh(Logger* logger) {
  HQ_LOG_TEXT(logger, LOG_DEBUG,
              "CheckClusterHealth: Connection repair timeout too high, maximum value of %u seconds "
              "will be used.",
              kMaximum);
  return kMaximum;
}

}  // namespace

uint32_t lbProcessorReadRepairTimeout(HostKernel* kernel, Logger* logger) {
  char16_t text[kOfferedBytes / 2 + 1] = {};
  uint64_t size = kOfferedBytes;
  Status status = kernel->hqNamedValueGet(u"OSENV.RUXLB_REPAIR_TIMEOUT", 26, HQ_NV_TEXT, text, &size);
  if (status == HQ_E_BUFFER_TOO_SMALL) return tooHigh(logger);
  if (status != HQ_OK) {
    HQ_LOG_TEXT(logger, LOG_DEBUG, "CheckClusterHealth: Using default repair timeout value of %u seconds.",
                kDefault);
    return kDefault;
  }
  text[size / 2 < kOfferedBytes / 2 ? size / 2 : kOfferedBytes / 2] = 0;
  HQ_LOG_TEXT(logger, LOG_DEBUG,
              "CheckClusterHealth: Found connection repair timeout environment variable value %s "
              "seconds.",
              text);
  // Read as unsigned: "-1" is far above the maximum, not below the minimum.
  auto seconds = static_cast<uint32_t>(hqStrToInt16(text));
  if (seconds < kMinimum) {
    HQ_LOG_TEXT(logger, LOG_DEBUG,
                "CheckClusterHealth: Connection repair timeout too low, minimum value of %u seconds "
                "will be used.",
                kMinimum);
    return kMinimum;
  }
  if (seconds > kMaximum) return tooHigh(logger);
  return seconds;
}

}  // namespace hq
