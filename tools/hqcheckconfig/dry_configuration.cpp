/*
 * Holds the records a configuration is read into and built in, and takes them apart in a fixed
 * order. The constructor publishes the state under its named value and links it with the
 * configuration. A source is then read into the state's pending definitions, and build() hands
 * those to the configuration. On destruction the built objects go first, then what was allocated
 * from the two pools, then the pools themselves.
 */
#include "tools/hqcheckconfig/dry_configuration.h"

#include <utility>

#include "hatcher/config/build/config_build.h"
#include "hatcher/config/build/queue_def.h"
#include "hatcher/config/metadata/metadata_query.h"
#include "hatcher/core/start/listen_port.h"

namespace hq::checkconfig {

DryConfiguration::DryConfiguration(HostKernel* kernel, uint32_t sourceKind, std::u16string source,
                                   const char* poolName)
    : kernel_(kernel), source_(std::move(source)) {
  state_.kernel = kernel;
  state_.pool = kernel->hqPoolCreate(nullptr, nullptr, poolName);
  state_.sink = kernel->statusSink();
  state_.logger = kernel->loggerService()->hqLoggerByName(u"App.ServerHatcher", 17);
  state_.listener = &listener_;
  state_.sourceKind = sourceKind;
  // The state keeps a plain pointer and a length in UTF-16 units, so source_ must not change while
  // the state is in use.
  state_.sourceText = source_.data();
  state_.sourceTextLength = static_cast<int32_t>(source_.size());
  // The name leads to a member of this object, so the object must stay where it is until the
  // destructor removes the name.
  kernel->hqNamedValueSet(SHTC_STATE_NAME, SHTC_STATE_NAME_LENGTH, 0, HQ_NV_POINTER, &state_, sizeof(void*), 0, 0);
  config_.hatcher = &state_;
  config_.pool = kernel->hqPoolCreate(nullptr, nullptr, poolName);
  LockAttrs attrs;
  config_.listenPortLock = kernel->hqLockCreate(&attrs, state_.sink, nullptr);
  state_.config = &config_;
}

DryConfiguration::~DryConfiguration() {
  tearDown();
  shtcKvrRelease(&config_);
  if (state_.metadataResults) state_.metadataResults->release();
  config_.listenPortLock->release();
  config_.pool->hqPoolDestroy();
  // These definitions and the hatcher's name are freed through the state's pool, so both must go
  // before that pool does.
  hqTypedOptionSetFree(state_.pool, state_.pendingDefinitions);
  if (state_.hatcherName) state_.pool->hqPoolFree(state_.hatcherName);
  state_.pool->hqPoolDestroy();
  kernel_->hqNamedValueRemove(SHTC_STATE_NAME, SHTC_STATE_NAME_LENGTH);
}

Status DryConfiguration::build() {
  config_.lbStart.definitions = state_.pendingDefinitions;
  config_.lbStart.definitionCount = state_.pendingDefinitionCount;
  Status status = shtcConfigBuild(&config_, state_.sink);
  // The post-load step runs only on a configuration that built; the status returned is that of the
  // build alone.
  if (status == HQ_OK) shtcConfigPostLoad(&config_);
  return status;
}

int DryConfiguration::admitted() const {
  int count = 0;
  for (const ListenPort* port = config_.listenPorts; port; port = port->next)
    for (const ServerDef* def = port->servers; def; def = def->next) ++count;
  return count;
}

void DryConfiguration::tearDown() {
  // A call made before the destructor's own leaves the second one with nothing to do. The flag
  // matters for the logical servers, whose array and count stay as they were and would otherwise
  // be destroyed twice. The two list loops rely on destroy taking its entry off the head.
  if (std::exchange(tornDown_, true)) return;
  while (config_.queues) config_.queues->destroy(config_.queues);
  while (config_.listenPorts) config_.listenPorts->destroy(config_.listenPorts);
  for (int32_t i = 0; i < config_.logicalServerCount; ++i) config_.logicalServers[i]->destroy(config_.logicalServers[i]);
}

}  // namespace hq::checkconfig
