/*
 * Turns a launch time into Data text for the peers, and such text back into waiting time of the
 * cluster. Formatting goes through a stack buffer into a string of the call; reading goes through
 * the Data parser, whose value is freed here.
 */
#include "algorithms/frame/lb_launch_time.h"

#include <algorithm>
#include <cmath>

#include "balancer/algsupport/data/lb_data_xml.h"
#include "balancer/algsupport/statistics/lb_stat_items.h"
#include "balancer/algsupport/statistics/lb_waiting_time.h"
#include "balancer/model/lb_opcodes.h"
#include "hq/rux.h"
#include "runtime/frame/shims.h"

namespace hq {

Status lbalgFormatLaunchTime(LbProcessor* processor, CallCtx* ctx, const void* data, RuxString** text) {
  *text = nullptr;
  const auto* record = static_cast<const LbServerData*>(data);
  if (!record || record->kind != LB_SERVER_DATA_LAUNCH_TIME) return HQ_OK;
  static constexpr char16_t kFormat[] = u"<LaunchTime>%f</LaunchTime>";
  // 28 units of format with its terminator plus 50 make 78; the tags take 25, which leaves 52 for
  // the number and one for a terminator.
  constexpr uint64_t kCapacity = sizeof kFormat / sizeof kFormat[0] + 50;
  char16_t buffer[kCapacity];
  uint64_t length = 0;
  if (Status status = hqSinkFormat(processor->statusSink, kFormat, 0, buffer, kCapacity, &length, record->value))
    return status;
  if (Status status = ctx->ctxOps->newString(ctx, 1, uint32_t(length), text)) return lbalgFailCall(ctx, status);
  std::copy(buffer, buffer + length, (*text)->text());
  return HQ_OK;
}

Status lbalgAddLaunchTime(LbProcessor* processor, Logger* logger, LbCluster* cluster, const void* message) {
  if (!message) return HQ_OK;
  TypedValue* value = nullptr;
  Status status = lbalgParseDataXml(processor, static_cast<const RuxString*>(message), u"LaunchTime", 10,
                                    HQ_TV_DOUBLE, &value);
  if (status != HQ_OK || !value) return status;
  const double seconds = value->value.f64;
  lbalgFreeDataValue(processor, value);
  // Zero, negative, infinite and NaN times are dropped yet answered with HQ_OK, so a peer's odd
  // number cannot spoil the total.
  if (std::isfinite(seconds) && seconds > 0) lbalgAddWaitingTime(processor, logger, cluster, seconds);
  return HQ_OK;
}

}  // namespace hq
