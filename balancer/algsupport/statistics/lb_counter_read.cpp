/*
 * Reads named counters from another process by remote calls and turns their texts into numbers.
 * One call fetches the list for the Counters category, then each name takes one more call on that
 * list, until the first failure.
 */
#include "balancer/algsupport/statistics/lb_counter_read.h"

#include "hq/rux.h"
#include "hq/rux_arg.h"
#include "runtime/textutil/decimal_in_range.h"

namespace hq {
namespace {

RuxRemoteValue input(std::u16string text) {
  RuxRemoteValue value;
  value.kind = RUX_ARG_STRING;
  value.text = std::move(text);
  return value;
}

RuxRemoteValue output(uint32_t kind) {
  RuxRemoteValue value;
  value.kind = kind;
  return value;
}

Status askList(CallCtx* ctx, RuxRemoteInterface* list, const std::u16string& name, uint32_t timeoutMs,
               std::u16string* value) {
  RuxRemoteValue values[3] = {input(name), input(u"value"), output(RUX_ARG_ARRAY_OUT)};
  Status status = list->call(ctx, LB_FILTERED_LIST_GET_ATTRIBUTE, values, 3, timeoutMs, nullptr);
  if (status != HQ_OK) return status;
  // The answer comes as an array, and anything but exactly one value counts as a failed call.
  if (values[2].strings.size() != 1) return HQ_E_PEER_CALL_FAILED;
  *value = values[2].strings[0];
  return HQ_OK;
}

}  // namespace

Status lbalgReadCounters(CallCtx* ctx, RuxRemoteInterface* info, const std::u16string* names,
                         size_t count, uint32_t timeoutMs, std::u16string* values) {
  RuxRemoteValue cells[3] = {input(u"Counters"), input(u""), output(RUX_ARG_INTERFACE_OUT)};
  Status status = info->call(ctx, LB_SERVER_INFORMATION_USE_CATEGORY, cells, 3, timeoutMs, nullptr);
  RuxInterface* reference = cells[2].reference;
  RuxRemoteInterface* list = reference ? reference->asRemote() : nullptr;
  if (status == HQ_OK && !list) status = HQ_E_PEER_CALL_FAILED;
  // On a failure the values read before it stay filled in.
  for (size_t i = 0; status == HQ_OK && i < count; ++i)
    status = askList(ctx, list, names[i], timeoutMs, &values[i]);
  // Released after success and failure alike.
  if (reference) reference->release(ctx, nullptr);
  return status;
}

bool lbalgDecimalText(const std::u16string& text, uint64_t most, uint64_t* value) {
  std::string digits;
  for (char16_t unit : text) {
    // The cast below would drop the high bits: U+0130 would become 0x30 and pass for the digit 0.
    if (unit > 0x7F) return false;
    digits.push_back(char(unit));
  }
  return hqDecimalInRange(digits, 19, 0, most, value);
}

}  // namespace hq
