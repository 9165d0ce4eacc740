// How many failed launches one request to a MultiBridge cluster may meet.
#include <cstdint>

#include "balancer/processor/placement/lb_choose_or_launch.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/kernel.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"
#include "runtime/textutil/text_number.h"

namespace hq {
namespace {

constexpr char16_t kName[] = u"OSENV.RUXLB_MBRIDGE_FAILMIN";
constexpr uint32_t kNameUnits = sizeof(kName) / sizeof(char16_t) - 1;

// The value's number: 0 when it holds no digits, which the caller reads as "not given". An answer
// of the size lookup other than "too small" or "not set" is logged and refuses the request; a
// failure after it is returned as it is.
Status readValue(LbProcessor* processor, int64_t* value) {
  *value = 0;
  uint64_t size = 0;
  Status status = hqKernel->hqNamedValueGet(kName, kNameUnits, HQ_NV_TEXT, nullptr, &size);
  if (status == HQ_E_VALUE_NOT_FOUND || status == HQ_OK) return HQ_OK;
  if (status != HQ_E_BUFFER_TOO_SMALL) {
    HQ_LOG_TEXT(processor->runtimeLogger, LOG_DEBUG,
                "An unexpected error 0x%8.8x occurred attempting to get RUXLB_MBRIDGE_FAILMIN", status);
    return LB_E_NO_HOST_FOR_REQUEST;
  }
  auto* text = static_cast<char16_t*>(processor->pool->hqPoolAlloc(size + sizeof(char16_t), 0));
  if (!text) return HQ_E_NOMEM;
  uint64_t read = size + sizeof(char16_t);
  status = hqKernel->hqNamedValueGet(kName, kNameUnits, HQ_NV_TEXT, text, &read);
  if (status == HQ_OK) {
    // The value may have changed between the two reads: never past the buffer.
    text[(read < size ? read : size) / sizeof(char16_t)] = u'\0';
    *value = hqStrToInt16(text);
  }
  processor->pool->hqPoolFree(text);
  return status;
}

}  // namespace

Status lbClusterReadFailLimit(LbProcessor* processor, LbCluster* cluster, uint32_t* limit) {
  int64_t value = 0;
  Status status = readValue(processor, &value);
  if (status != HQ_OK) return status;
  // A count below 1 would end every request before its first launch.
  uint64_t wanted = value <= 0 ? LB_DEFAULT_FAIL_LIMIT : static_cast<uint64_t>(value);
  const int64_t possible = cluster->possibleServers.get();
  if (possible > 0 && static_cast<uint64_t>(possible) > wanted) wanted = static_cast<uint64_t>(possible);
  *limit = wanted > UINT32_MAX - 1 ? UINT32_MAX - 1 : static_cast<uint32_t>(wanted);
  const LogicalServerDef* definition = cluster->definition;
  HQ_LOG_TEXT(processor->runtimeLogger, LOG_DEBUG,
              "Load Balancing will allow for %u launch failures for request to cluster %.*s", *limit,
              definition ? static_cast<int>(definition->nameLength) : 0,
              definition && definition->name ? definition->name : u"");
  return HQ_OK;
}

}  // namespace hq
