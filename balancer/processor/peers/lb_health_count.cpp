// lbHealthReadPeerCount: bind, ServerInformation, UseCategory("Counters"), GetAttribute.
#include "balancer/processor/peers/lb_health_count.h"

#include "hq/rux.h"
#include "hq/rux_arg.h"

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

// A decimal count of at most 32 bits, nothing else.
bool readCount(const std::u16string& text, uint32_t* count) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char16_t unit : text) {
    if (unit < u'0' || unit > u'9') return false;
    value = value * 10 + uint64_t(unit - u'0');
  }
  if (value > UINT32_MAX) return false;
  *count = uint32_t(value);
  return true;
}

Status askList(CallCtx* ctx, RuxRemoteInterface* list, const std::u16string& item,
               uint32_t timeoutMs, uint32_t* count) {
  RuxRemoteValue values[3] = {input(item), input(u"value"), output(RUX_ARG_ARRAY_OUT)};
  Status status = list->call(ctx, LB_FILTERED_LIST_GET_ATTRIBUTE, values, 3, timeoutMs, nullptr);
  if (status == LB_FILTERED_LIST_NO_ITEM) return HQ_E_PEER_502;
  if (status != HQ_OK) return status;
  if (values[2].strings.size() != 1 || !readCount(values[2].strings[0], count))
    return HQ_E_PEER_CALL_FAILED;
  return HQ_OK;
}

Status askInformation(CallCtx* ctx, RuxRemoteInterface* info, const std::u16string& item,
                      uint32_t timeoutMs, uint32_t* count) {
  RuxRemoteValue values[3] = {input(u"Counters"), input(u""), output(RUX_ARG_INTERFACE_OUT)};
  Status status =
      info->call(ctx, LB_SERVER_INFORMATION_USE_CATEGORY, values, 3, timeoutMs, nullptr);
  RuxInterface* reference = values[2].reference;
  if (status != HQ_OK) {
    if (reference) reference->release(ctx, nullptr);
    return status;
  }
  RuxRemoteInterface* list = reference ? reference->asRemote() : nullptr;
  status = list ? askList(ctx, list, item, timeoutMs, count) : HQ_E_PEER_CALL_FAILED;
  if (reference) reference->release(ctx, nullptr);
  return status;
}

}  // namespace

Status lbHealthReadPeerCount(CallCtx* ctx, const LbHealthBind& bind, const std::u16string& item,
                             uint32_t* count, RuxRemoteInterface** info) {
  *count = 0;
  *info = nullptr;
  RuxBindOptions options;
  options.served = bind.served;
  options.timeoutMs = bind.timeoutMs;
  RuxRemoteInterface* root = nullptr;
  Status status = ctx->ctxOps->bindUri(ctx, bind.uri.data(), uint32_t(bind.uri.size()),
                                       bind.credentials, bind.credentialsLength, &options, &root);
  if (status != HQ_OK || !root) return LB_E_NO_INTERFACE;
  RuxRemoteInterface* found = nullptr;
  status = root->query(ctx, kLbServerInformationIid, &found, bind.timeoutMs);
  root->release(ctx, nullptr);
  if (status != HQ_OK || !found) return LB_E_NO_INTERFACE;
  status = askInformation(ctx, found, item, bind.timeoutMs, count);
  if (status != HQ_OK) {
    found->release(ctx, nullptr);
    return status;
  }
  *info = found;
  return HQ_OK;
}

}  // namespace hq
