/*
 * Brackets one call for its session: begin and end both work on `ctx->activity`, and a context
 * without one passes through uncounted.
 */
#include "hatcher/class/stub_activity.h"

#include <cmath>

#include "hq/rux.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"

namespace hq {

double shtcWholeMilliseconds(double seconds) {
  // The result stays in seconds: 1.2345 becomes 1234.5, is floored to 1234 and returns as 1.234.
  return seconds > 0 ? std::floor(seconds * 1000) / 1000 : 0;
}

bool shtcActivityBegin(CallCtx* ctx, double start, Status* answer) {
  RuxSessionActivity* activity = ctx->activity;
  if (!activity) return true;
  activity->lastActivity.store(start);
  activity->calls.fetch_add(1);
  uint32_t state = activity->state.load();
  // The call is already counted and stamped here, so a refused one still shows in both figures.
  if (!activity->hasState || (state != RUX_SESSION_REFUSING_4 && state != RUX_SESSION_REFUSING_8))
    return true;
  HQ_LOG_MSG(activity->logger, LOG_ERROR, HQ_E_SERVER_REFUSED_STATE);
  if (ctx->sink) hqSinkPostMsg(ctx->sink, HQ_SEV_ERROR, HQ_E_SERVER_REFUSED_STATE);
  ctx->resultCode = HQ_E_SERVER_REFUSED_STATE;
  *answer = ctx->callStatus->failCallStatus(ctx, HQ_E_SERVER_REFUSED_STATE);
  return false;
}

void shtcActivityEnd(CallCtx* ctx, double start, double end) {
  RuxSessionActivity* activity = ctx->activity;
  if (!activity) return;
  // A run shorter than one millisecond cuts to 0 and adds nothing.
  if (double busy = shtcWholeMilliseconds(end - start); busy > 0) activity->busy.fetch_add(busy);
  activity->lastActivity.store(end);
}

}  // namespace hq
