// Releasing a machine (at processor teardown only: every cluster shares the machines).
#include "balancer/model/records/lb_construction.h"
#include "balancer/model/records/lb_machines.h"
#include "hq/host_lock.h"

namespace hq {

// Frees what a machine owns and then the machine block itself, accepting null as well as a
// half-built machine from makeMachine. Alias texts go before the array that holds them, and alias
// records go through their own destroy routines before the pointer array is freed. It does not
// take the machine out of processor->machines.
Status lbMachineDestroy(LbMachine* machine) {
  if (!machine) return HQ_OK;
  MemPool* pool = machine->processor->pool;
  lbPoolTextFree(pool, &machine->name);
  for (int32_t i = 0; i < machine->aliasCount; ++i) lbPoolTextFree(pool, &machine->aliases[i]);
  if (machine->aliases) pool->hqPoolFree(machine->aliases);
  machine->aliases = nullptr;
  machine->aliasCount = 0;
  if (machine->addresses) pool->hqPoolFree(machine->addresses);
  machine->addresses = nullptr;
  machine->addressCount = 0;
  for (uint64_t i = 0; i < machine->aliasDataCount; ++i) {
    LbAliasData* data = machine->aliasData[i];
    if (data && data->destroy) data->destroy(data);
  }
  if (machine->aliasData) pool->hqPoolFree(machine->aliasData);
  machine->aliasData = nullptr;
  machine->aliasDataCount = 0;
  if (machine->lock) machine->lock->release();
  machine->lock = nullptr;
  lbPoolDelete(pool, machine);
  return HQ_OK;
}

}  // namespace hq
