// lbHealthReadPeerCount: bind, ServerInformation, UseCategory("Counters"), GetAttribute.
#include "balancer/processor/peers/lb_health_count.h"

#include "hq/rux.h"

namespace hq {

// Only on HQ_OK does the caller get a reference to release; the health check keeps it to query the
// chosen peer for its LoadBalance interface.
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
  // Released before the status is looked at, so neither outcome leaks it; found is a reference of
  // its own.
  root->release(ctx, nullptr);
  if (status != HQ_OK || !found) return LB_E_NO_INTERFACE;
  std::u16string value;
  status = lbalgReadCounters(ctx, found, &item, 1, bind.timeoutMs, &value);
  // The health check passes over a peer that answers HQ_E_PEER_502, while a status it does not
  // list would end the whole check.
  if (status == LB_FILTERED_LIST_NO_ITEM) status = HQ_E_PEER_502;
  uint64_t read = 0;
  // The UINT32_MAX limit keeps the cast below from cutting the value short.
  if (status == HQ_OK && !lbalgDecimalText(value, UINT32_MAX, &read)) status = HQ_E_PEER_CALL_FAILED;
  *count = uint32_t(read);
  if (status != HQ_OK) {
    found->release(ctx, nullptr);
    return status;
  }
  *info = found;
  return HQ_OK;
}

}  // namespace hq
