// Starting load balancing for a configuration's clusters.
#include "balancer/processor/lb_processor.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/config_load.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/listen_port.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// LoadBalance, version 3: the interface the processor's peers call the hatcher through.
constexpr RuxUuid kLoadBalance3 = {{0x8E, 0x76, 0x1C, 0x7E, 0xB0, 0x4F, 0x14, 0x43, 0x99, 0xCF,
                                    0x06, 0xF0, 0xFB, 0x90, 0x11, 0x5F}};

// Clearing the pointer makes the next shtcLbCheck query for a fresh reference, and the early
// return lets this run when none is held.
void releaseOwnLoadBalance(HatcherState* state, CallCtx* context) {
  if (!state->ownLoadBalance) return;
  state->ownLoadBalance->release(context, nullptr);
  state->ownLoadBalance = nullptr;
}

Status startProcessor(HatcherConfig* config, CallCtx* context) {
  HatcherState* state = config->hatcher;
  auto* processor =
      static_cast<LbProcessor*>(state->kernel->hqExtLoad(u"hqbalancer", 10, context->sink));
  if (!processor) {
    // Said plainly: a configuration with clusters cannot be served without the processor.
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, HQ_E_EXT_NOT_FOUND, 10, u"hqbalancer");
    return HQ_E_EXT_NOT_FOUND;
  }
  Status status = processor->lbProcessorStart(context->sink, &config->lbStart,
                                              static_cast<uint32_t>(config->logicalServerCount),
                                              config->logicalServers);
  if (status != HQ_OK) {
    // The configuration does not point to the processor yet, so its reference is dropped here;
    // config->processor is set only once the start has succeeded.
    processor->release();
    return status;
  }
  config->processor = processor;
  return HQ_OK;
}

// A definition without a logical server passes on its defined flag alone; one with a logical
// server also needs that server to be usable.
bool invalidForBalancing(const ServerDef* def) {
  return !def->defined || (def->logicalServer && !def->logicalServer->usable);
}

// Servers the processor did not accept leave the configuration; a port goes with its last one.
void tossInvalidServers(HatcherConfig* config) {
  ListenPort* nextPort = nullptr;
  for (ListenPort* port = config->listenPorts; port; port = nextPort) {
    nextPort = port->next;
    ServerDef* next = nullptr;
    for (ServerDef* def = port->servers; def; def = next) {
      // The successor is read before destroy ends def. nextPort is read early for the same reason,
      // since a port goes with its last server.
      next = def->next;
      if (!invalidForBalancing(def)) continue;
      HQ_LOG_TEXT(config->hatcher->logger, LOG_DEBUG,
                  "Server %.*s is being tossed due to an invalid load balancing setting.",
                  static_cast<int>(def->idLength), def->id);
      def->destroy(def);
    }
  }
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
  // A configuration that already has a processor is not started a second time, yet its servers are
  // still filtered below.
  Status status = config->processor ? HQ_OK : startProcessor(config, context);
  // Released before the status is looked at, so that a failed start does not keep the reference
  // either. After such a failure the servers stay as they are, because tossing is reached only on
  // success.
  releaseOwnLoadBalance(state, context);
  if (status != HQ_OK) return status;
  tossInvalidServers(config);
  return HQ_OK;
}

}  // namespace hq
