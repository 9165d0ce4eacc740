// The configuration load: source, build, Connect Back port, host options, clusters, listeners.
#include "hatcher/core/start/config_load.h"

#include <cmath>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/ldap/ldap_load.h"
#include "hatcher/config/ldif/ldif_load.h"
#include "hatcher/config/metadata/metadata_query.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/config/statistics_items.h"
#include "hatcher/config/build/config_build.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/component_registration.h"
#include "hatcher/core/start/host_options.h"
#include "hatcher/core/start/listen_port.h"
#include "hatcher/core/start/listen_port_table.h"
#include "hatcher/core/start/runtime_checks.h"
#include "hatcher/core/start/ssl_options.h"
#include "hatcher/core/start/usage_version.h"
#include "hq/hqequ.h"
#include "hq/hqruxpeb.h"
#include "runtime/clock/clock.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// A configuration source: the load mode it gives the configuration, and its reader (null for
// the kinds that read nothing and use the pending definitions as they stand).
struct ConfigSource {
  uint32_t loadMode;
  Status (*read)(HatcherConfig* config, CallCtx* context);
};

Status readLdif(HatcherConfig* config, CallCtx*) { return shtcLdifLoad(config); }
Status readLdap(HatcherConfig* config, CallCtx* context) { return shtcLdapLoad(config, context->sink); }

ConfigSource sourceOf(uint32_t kind) {
  switch (kind) {
    case SHTC_SOURCE_LDIF:
      return {LB_LOAD_LDIF, readLdif};
    case SHTC_SOURCE_LDAP:
    case SHTC_SOURCE_LDAP_TEXT:
      return {LB_LOAD_LDAP, readLdap};
    case SHTC_SOURCE_METADATA:
      return {LB_LOAD_BY_ID, shtcKvrLoad};
    default:
      return {LB_LOAD_FROM_XML, nullptr};
  }
}

// Records made under a configuration tell an older one by comparing generations for equality,
// so two loads within the clock's resolution must still differ.
double nextGeneration(double previous) {
  double now = hqTimeNowAdj();
  return now > previous ? now : std::nextafter(previous, INFINITY);
}

HatcherConfig* newConfig(HatcherState* state, StatusSink* sink, Status* status) {
  PoolAttrs attrs;
  MemPool* pool = state->kernel->hqPoolCreate(&attrs, sink, "Srvhatch runtime pool");
  *status = HQ_E_NOMEM;
  if (!pool) return nullptr;
  auto* config = poolNew<HatcherConfig>(pool);
  if (!config) {
    pool->hqPoolDestroy();
    hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_NOMEM);
    return nullptr;
  }
  *status = HQ_OK;
  config->destroy = shtcConfigFree;
  config->pool = pool;
  config->hatcher = state;
  config->lbStart.callbacks = &state->callbacks;
  config->savedHostNameCount = state->hostNameCount;
  return config;
}

Status loadExtensions(HatcherConfig* config) {
  HatcherState* state = config->hatcher;
  config->queueExtension = static_cast<HqEqu*>(state->kernel->hqExtLoad(u"hqequ", 5, nullptr));
  if (!config->queueExtension) {
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, HQ_E_EXT_NOT_FOUND, 5, u"hqequ");
    return HQ_E_EXT_NOT_FOUND;
  }
  LockAttrs attrs;
  config->listenPortLock = state->kernel->hqLockCreate(&attrs, state->sink, nullptr);
  if (!config->listenPortLock) {
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, HQ_E_NOMEM);
    return HQ_E_NOMEM;
  }
  return HQ_OK;
}

Status readSource(HatcherConfig* config, CallCtx* context) {
  HatcherState* state = config->hatcher;
  ConfigSource source = sourceOf(state->sourceKind);
  config->lbStart.loadMode = source.loadMode;
  if (source.read) {
    state->startWaitsOn.store("the configuration source");
    Status status = source.read(config, context);
    state->startWaitsOn.store(nullptr);
    if (status != HQ_OK) return status;
  }
  config->lbStart.definitions = state->pendingDefinitions;
  config->lbStart.definitionCount = state->pendingDefinitionCount;
  return HQ_OK;
}

Status openCallbackPort(HatcherConfig* config, StatusSink* sink) {
  HatcherState* state = config->hatcher;
  ListenPort* port = nullptr;
  Status status = shtcListenPortOpen(state, state->callbackPort, nullptr, HQ_PROTO_CONNECT_BACK, 0,
                                     &port, sink);
  if (status != HQ_OK) return status;
  if (!state->fixedCallbackPort) {
    state->callbackPort = port->listener->boundPort();
    if (Status renumbered = shtcListenPortRenumber(port, state->callbackPort)) return renumbered;
  }
  return shtcListenPortStart(port, 0, 0);
}

// Steps of the load after the record exists; the configuration lock is held on entry and, when
// *locked is still set on return, still held.
Status loadInto(HatcherConfig* config, CallCtx* context, bool* locked) {
  HatcherState* state = config->hatcher;
  StatusSink* sink = context->sink;
  Status status = loadExtensions(config);
  if (status == HQ_OK) status = readSource(config, context);
  if (status == HQ_OK) shtcFipsCheck(state, context);
  if (status == HQ_OK) status = shtcSslOptionsRead(config);
  if (status == HQ_OK) status = shtcConfigBuild(config, sink);
  if (status == HQ_OK && state->accessSecurity) status = shtcSessionCheck(config, shtcProcessLoginSession);
  if (status != HQ_OK) return status;
  if (config->operatorPort && state->hostProgram)
    state->hostProgram->setOperatorPort(config->operatorPort);
  if ((status = shtcComponentRegister(state, context)) != HQ_OK) return status;
  if ((status = openCallbackPort(config, sink)) != HQ_OK) return status;
  if (config->logicalServerCount) shtcConfigPostLoad(config);
  if ((status = shtcUsageVersionDefine(config, context)) != HQ_OK) return status;
  if ((status = shtcCountersAddLogicalServer(config, context)) != HQ_OK) return status;
  if ((status = shtcHostOptionsPublish(state, sink)) != HQ_OK) return status;
  if (config->clusterCount > 0) {
    state->configLock->hqLockRelease();
    *locked = false;
    if ((status = shtcLbCheck(config, context)) != HQ_OK) return status;
  }
  if (state->pendingDefinitions) {
    hqTypedOptionSetFree(state->pool, state->pendingDefinitions);
    state->pendingDefinitions = nullptr;
    state->pendingDefinitionCount = 0;
    config->lbStart.definitions = nullptr;
    config->lbStart.definitionCount = 0;
  }
  shtcGridLogicalServersQuery(config);
  bool serving = false;
  if ((status = shtcConfigListenersStart(config, true, &serving)) != HQ_OK) return status;
  if (!config->queues && !serving) {
    hqSinkPostMsg(sink, HQ_SEV_ERROR, SHTC_E_CONFLOAD_319);
    return SHTC_E_CONFLOAD_319;
  }
  return HQ_OK;
}

// A configuration that failed part-way must never serve: the protocol handlers would find ports
// without servers, a build without its checks, a processor half started. It leaves the state under
// the configuration lock, so that a reader sees either the whole of it or none, and is then
// destroyed; everything that reads the configuration already handles its absence.
void dropFailed(HatcherConfig* config, bool locked) {
  HatcherState* state = config->hatcher;
  if (!locked) state->configLock->hqLockAcquire(1, 1);
  state->config = nullptr;
  state->configLock->hqLockRelease();
  if (Status status = config->destroy(config); status != HQ_OK)
    hqSinkPostMsg(state->sink, HQ_SEV_ERROR, status);
}

}  // namespace

Status shtcConfigLoad(HatcherState* state, CallCtx* context) {
  state->configLock->hqLockAcquire(1, 1);
  if (state->sourceKind == SHTC_SOURCE_NONE) {
    hqSinkPostMsg(context->sink, HQ_SEV_ERROR, SHTC_E_NO_CONFIG_SOURCE);
    state->configLock->hqLockRelease();
    return SHTC_E_NO_CONFIG_SOURCE;
  }
  Status status = HQ_OK;
  HatcherConfig* config = newConfig(state, context->sink, &status);
  if (!config) {
    state->configLock->hqLockRelease();
    return status;
  }
  state->config = config;
  state->generation = nextGeneration(state->generation);
  bool locked = true;
  status = loadInto(config, context, &locked);
  if (status != HQ_OK) {
    dropFailed(config, locked);
    return status;
  }
  if (locked) state->configLock->hqLockRelease();
  return HQ_OK;
}

}  // namespace hq
