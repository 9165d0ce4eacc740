// The destroy entry of a configuration.
#include "balancer/processor/lb_processor.h"
#include "hatcher/config/build/queue_def.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/metadata/metadata_query.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/config/port_bank.h"
#include "hatcher/core/start/config_load.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/listen_port.h"
#include "hatcher/core/start/ssl_options.h"
#include "hatcher/core/start/usage_version.h"
#include "hq/hqequ.h"
#include "runtime/options/typed_option_set.h"

namespace hq {
namespace {

// The state's fields that live for one configuration go back to what the next load expects.
void resetState(HatcherState* state, const HatcherConfig* config) {
  // Puts the source back to the default kind, or the next load would start from this
  // configuration's LDAP text.
  if (state->sourceSwitch == 4 && state->sourceKind == SHTC_SOURCE_LDAP_TEXT) {
    state->sourceKind = SHTC_SOURCE_METADATA_DEFAULT;
    state->sourceText = nullptr;
    state->sourceTextLength = 0;
  }
  // A fixed callback port outlives the configuration; any other is chosen anew.
  if (!state->fixedCallbackPort) state->callbackPort = 0;
  state->hostNameCount = config->savedHostNameCount;
  shtcUsageVersionClear(state);
  // Only a name that was not given belongs to one configuration and is released with it.
  if (state->hatcherName && !state->nameGiven) {
    poolRelease(state->pool, state->hatcherName);
    state->hatcherNameLength = 0;
  }
  if (state->pendingDefinitions) {
    hqTypedOptionSetFree(state->pool, state->pendingDefinitions);
    state->pendingDefinitions = nullptr;
    state->pendingDefinitionCount = 0;
  }
}

}  // namespace

// Tears down in a fixed order under the configuration lock. The status returned is the processor's
// stop, and a failure there does not cut the teardown short.
Status shtcConfigFree(HatcherConfig* config) {
  HatcherState* state = config->hatcher;
  if (config->processor) config->processor->lbProcessorBeginStop(state->sink);
  state->configLock->hqLockAcquire(1, 1);
  while (config->listenPorts) config->listenPorts->destroy(config->listenPorts);
  // The listen ports are already gone at this point. The loops before and after this line rely on
  // each destroy unlinking the head of its list, or they would not end.
  Status result = config->processor ? config->processor->lbProcessorStop(state->sink) : HQ_OK;
  while (config->queues) config->queues->destroy(config->queues);
  // Reads the saved host name count from the configuration, so it must run before the pool is
  // destroyed.
  resetState(state, config);
  shtcSslOptionsFree(config);
  shtcPortBankDestroy(config);
  shtcKvrRelease(config);
  if (config->queueExtension) config->queueExtension->release();
  if (config->listenPortLock) config->listenPortLock->release();
  if (config->processor) config->processor->release();
  config->pool->hqPoolDestroy();
  // Cleared while the lock is still held, so whoever takes the lock next finds null and not the
  // destroyed configuration.
  state->config = nullptr;
  state->configLock->hqLockRelease();
  return result;
}

}  // namespace hq
