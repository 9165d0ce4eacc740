// Starting load balancing for a configuration's clusters.
#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/config_load.h"
#include "hatcher/core/hatcher_state.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// LoadBalance, version 3: the interface the processor's peers call the hatcher through.
constexpr RuxUuid kLoadBalance3 = {{0x8E, 0x76, 0x1C, 0x7E, 0x6F, 0x4F, 0x14, 0x43, 0x99, 0xCF,
                                    0x06, 0xF0, 0xFB, 0x90, 0x11, 0x5F}};

void releaseOwnLoadBalance(HatcherState* state, CallCtx* context) {
  if (!state->ownLoadBalance) return;
  state->ownLoadBalance->release(context, nullptr);
  state->ownLoadBalance = nullptr;
}

}  // namespace

Status shtcLbCheck(HatcherConfig* config, CallCtx* context) {
  HatcherState* state = config->hatcher;
  if (!state->ownLoadBalance) {
    Status status = context->ctxOps->queryInterfaceOut(state->compRef, context, &kLoadBalance3,
                                                       &state->ownLoadBalance);
    if (status != HQ_OK) return context->callStatus->failCallStatus(context, status);
  }
  context->resultCode = HQ_OK;
  // The processor module is not part of this program yet: a configuration with clusters cannot
  // be served, and says so.
  Status status = config->processor ? HQ_OK : HQ_E_EXT_NOT_FOUND;
  if (status != HQ_OK) {
    ExtModuleHeader* processor = state->kernel->hqExtLoad(u"hqbalancer", 10, context->sink);
    if (processor) processor->release();
    status = processor ? HQ_E_EXT_INCOMPATIBLE : HQ_E_EXT_NOT_FOUND;
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, status, 10, u"hqbalancer");
  }
  releaseOwnLoadBalance(state, context);
  return status;
}

}  // namespace hq
