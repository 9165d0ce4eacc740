// Starting load balancing for a configuration's clusters.
#include "balancer/processor/lb_processor.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/start/config_load.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/listen_port.h"
#include "runtime/frame/log.h"
#include "runtime/text/mem_primitives.h"

namespace hq {
namespace {

// LoadBalance, version 3: the interface the processor's peers call the hatcher through.
constexpr RuxUuid kLoadBalance3 = {{0x8E, 0x76, 0x1C, 0x7E, 0xB0, 0x4F, 0x14, 0x43, 0x99, 0xCF,
                                    0x06, 0xF0, 0xFB, 0x90, 0x11, 0x5F}};

// Clearing the pointer makes a second call harmless and lets the next check query a fresh
// interface.
void releaseOwnLoadBalance(HatcherState* state, CallCtx* context) {
  if (!state->ownLoadBalance) return;
  state->ownLoadBalance->release(context, nullptr);
  state->ownLoadBalance = nullptr;
}

// The directory sources name a cluster's servers but not its peers, hatchers and connections, which
// only the metadata server's objects describe; their message-queue polling clusters need none.
const char16_t* directorySourceName(uint32_t sourceKind) {
  switch (sourceKind) {
    case SHTC_SOURCE_LDIF:
      return u"LDIF";
    case SHTC_SOURCE_LDAP:
    case SHTC_SOURCE_LDAP_TEXT:
      return u"LDAP";
    default:
      return nullptr;
  }
}

bool isPollingCluster(const LogicalServerDef* logical) {
  static constexpr char16_t kPolling[] = u"MQPollingServer";
  // The array takes 32 bytes, or 16 units with its terminator, so the length compared is 15.
  // Testing the length first keeps the comparison inside the class id.
  constexpr uint64_t units = sizeof(kPolling) / sizeof(char16_t) - 1;
  return logical->classId && logical->classIdLength == units &&
         hqMemCompare16(logical->classId, kPolling, units) == 0;
}

// Stops at the first cluster it must refuse. With LDIF as source and clusters A (polling), B and C
// (both balanced), A is skipped, B is logged and fails the start, and C is never looked at.
Status refuseDirectoryClusters(HatcherConfig* config, StatusSink* sink) {
  HatcherState* state = config->hatcher;
  const char16_t* source = directorySourceName(state->sourceKind);
  if (!source) return HQ_OK;
  for (int32_t i = 0; i < config->logicalServerCount; ++i) {
    const LogicalServerDef* logical = config->logicalServers[i];
    if (!logical->isLoadBalanced || isPollingCluster(logical)) continue;
    HQ_LOG_TEXT(state->logger, LOG_ERROR,
                "Cluster %.*s cannot be balanced: its definitions come from %s, and only clusters "
                "of the metadata server and message-queue polling clusters are loaded.",
                int(logical->nameLength), logical->name, source);
    hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_NOT_SUPPORTED);
    return HQ_E_NOT_SUPPORTED;
  }
  return HQ_OK;
}

Status startProcessor(HatcherConfig* config, CallCtx* context) {
  HatcherState* state = config->hatcher;
  // Refusing comes before the extension is loaded, so this path has nothing to release.
  if (Status refused = refuseDirectoryClusters(config, context->sink)) return refused;
  auto* processor =
      static_cast<LbProcessor*>(state->kernel->hqExtLoad(u"hqbalancer", 10, context->sink));
  // The loader or the module entry posted why.
  if (!processor) return HQ_E_EXT_NOT_FOUND;
  // These three are lent for the start only; shtcLbCheck clears them again whatever the outcome.
  config->lbStart.peerInterface = state->ownLoadBalance;
  config->lbStart.peerComponent = state->compRef;
  config->lbStart.statistics = state->statistics;
  // Names what the start is waiting for while lbProcessorStart runs; it is cleared before the
  // status is tested, so a failed start leaves no stale text.
  state->startWaitsOn.store("the load-balancing peers");
  Status status = processor->lbProcessorStart(context->sink, &config->lbStart,
                                              static_cast<uint32_t>(config->logicalServerCount),
                                              config->logicalServers);
  state->startWaitsOn.store(nullptr);
  if (status != HQ_OK) {
    // A processor that did not start is released and never stored, so a later check finds
    // config->processor null and tries again.
    processor->release();
    return status;
  }
  config->processor = processor;
  return HQ_OK;
}

// A server without a logical server is judged by its own defined flag alone.
bool invalidForBalancing(const ServerDef* def) {
  return !def->defined || (def->logicalServer && !def->logicalServer->usable);
}

// Servers the processor did not accept leave the configuration; a port goes with its last one.
void tossInvalidServers(HatcherConfig* config) {
  ListenPort* nextPort = nullptr;
  for (ListenPort* port = config->listenPorts; port; port = nextPort) {
    // Both next pointers are read before destroy, which can take the server and, with the last
    // server, the port itself.
    nextPort = port->next;
    ServerDef* next = nullptr;
    for (ServerDef* def = port->servers; def; def = next) {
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

// Gets the hatcher's own LoadBalance interface, starts the processor unless one is running, then
// drops the interface and removes unusable servers. Removal has to follow the start, because the
// processor's verdict on each server is what it reads.
Status shtcLbCheck(HatcherConfig* config, CallCtx* context) {
  HatcherState* state = config->hatcher;
  if (!state->ownLoadBalance) {
    // Only this failure is recorded through the call's status object; a failed start is returned
    // as it is.
    Status status = context->ctxOps->queryInterfaceOut(state->compRef, context, &kLoadBalance3,
                                                       &state->ownLoadBalance);
    if (status != HQ_OK) return context->callStatus->failCallStatus(context, status);
  }
  context->resultCode = HQ_OK;
  // With a processor already in the configuration nothing is started, but the cleanup and the
  // tossing below still run.
  Status status = config->processor ? HQ_OK : startProcessor(config, context);
  // Cleared before the interface is released, so the configuration keeps no pointer to it. This
  // runs after a failed start too.
  config->lbStart.peerInterface = nullptr;
  config->lbStart.peerComponent = nullptr;
  config->lbStart.statistics = nullptr;
  releaseOwnLoadBalance(state, context);
  // After a failed start the server list stays as it was.
  if (status != HQ_OK) return status;
  tossInvalidServers(config);
  return HQ_OK;
}

}  // namespace hq
