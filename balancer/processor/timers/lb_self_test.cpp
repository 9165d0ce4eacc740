// The parent-reset self test's setting, "OSENV.RUXLB_RESET_SELFTEST": "n:s" resets each cluster
// to its n-th peer every s seconds while the cluster has no parent.
#include "balancer/processor/timers/lb_timers.h"
#include "hq/kernel.h"
#include "hq/mem_pool.h"
#include "runtime/frame/log.h"
#include "runtime/textutil/text_number.h"
#include "runtime/textutil/text_search.h"

namespace hq {
namespace {

constexpr uint64_t kDefaultPeriodMs = 30000;

}  // namespace

LbSelfTest lbParseSelfTest(LbProcessor* processor, const char16_t* text, uint32_t length) {
  LbSelfTest test;
  if (!text) return test;
  int64_t colon = hqStrFind16(text, length, u':');
  if (colon < 0) {
    HQ_LOG_TEXT(processor->runtimeLogger, LOG_DEBUG, "Given Reset Self Test value %s invalid", text);
    return test;
  }
  test.on = true;
  // The number before the colon ends at the colon.
  test.target = hqStrToInt16(text) - 1;
  int64_t seconds = hqStrToInt16(text + colon + 1);
  // A period of 0 (or below, which has no meaning) is the default.
  test.periodMs = seconds > 0 ? uint64_t(seconds) * 1000 : kDefaultPeriodMs;
  return test;
}

Status lbReadSelfTest(LbProcessor* processor, HostKernel* kernel, LbSelfTest* out) {
  *out = LbSelfTest{};
  constexpr char16_t kName[] = u"OSENV.RUXLB_RESET_SELFTEST";
  constexpr uint32_t kNameUnits = sizeof kName / 2 - 1;
  uint64_t size = 0;
  Status status = kernel->hqNamedValueGet(kName, kNameUnits, HQ_NV_TEXT, nullptr, &size);
  char16_t* text = nullptr;
  // The value may change between the two questions: ask again while it has grown.
  while (status == HQ_E_BUFFER_TOO_SMALL) {
    if (text) processor->pool->hqPoolFree(text);
    uint64_t bytes = size + 2;
    text = static_cast<char16_t*>(processor->pool->hqPoolAlloc(bytes, HQ_POOL_ZERO));
    if (!text) return HQ_E_NOMEM;
    status = kernel->hqNamedValueGet(kName, kNameUnits, HQ_NV_TEXT, text, &size);
  }
  if (status == HQ_OK && text) {
    auto units = uint32_t(size / 2);
    text[units] = 0;
    *out = lbParseSelfTest(processor, text, units);
  }
  if (text) processor->pool->hqPoolFree(text);
  return HQ_OK;
}

}  // namespace hq
