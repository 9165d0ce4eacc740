// The Data a server's launch time travels in to the peers: "<LaunchTime>seconds</LaunchTime>".
#include <algorithm>

#include "algorithms/recency/recency_algorithm.h"
#include "balancer/algsupport/lb_stat_items.h"
#include "balancer/model/lb_opcodes.h"
#include "hq/rux.h"
#include "runtime/frame/shims.h"

namespace hq {

Status RecencyAlgorithm::formatServerData(CallCtx* ctx, const void* data, RuxString** text) {
  *text = nullptr;
  const auto* record = static_cast<const LbServerData*>(data);
  if (!record || record->kind != LB_SERVER_DATA_LAUNCH_TIME) return HQ_OK;
  static constexpr char16_t kFormat[] = u"<LaunchTime>%f</LaunchTime>";
  constexpr uint64_t kCapacity = sizeof kFormat / sizeof kFormat[0] + 50;
  char16_t buffer[kCapacity];
  uint64_t length = 0;
  if (Status status = hqSinkFormat(processor->statusSink, kFormat, 0, buffer, kCapacity, &length, record->value))
    return status;
  if (Status status = ctx->ctxOps->newString(ctx, 1, uint32_t(length), text)) return lbalgFailCall(ctx, status);
  std::copy(buffer, buffer + length, (*text)->text());
  return HQ_OK;
}

}  // namespace hq
