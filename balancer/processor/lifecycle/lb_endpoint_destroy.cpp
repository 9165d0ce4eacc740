/*
 * Frees an endpoint's connection instances, either alone or together with the endpoint itself.
 * Both ways first bind a call context and, when that fails, return its status before anything is
 * freed, so the endpoint is still whole.
 */
#include "balancer/algsupport/connections/lb_conn_inst_destroy.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/processor/counters/lb_counters.h"
#include "balancer/processor/lifecycle/lb_teardown.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

// An endpoint can live on after this, so localInstance is cleared too and the array is left
// without destroyed instances.
void freeInstances(LbEndpoint* endpoint, CallCtx* ctx) {
  for (LbConnInst* instance : endpoint->instances) lbalgConnInstDestroy(instance, ctx);
  endpoint->instances.free(endpoint->processor->pool);
  endpoint->localInstance = nullptr;
}

}  // namespace

Status lbEndpointFreeConnInsts(LbEndpoint* endpoint) {
  LbProcessor* processor = endpoint->processor;
  RuxFactoryCell cell{processor->sessionFactory, processor->pool};
  BoundCallCtx bound(&cell);
  if (bound.status() != HQ_OK) return bound.status();
  freeInstances(endpoint, bound.get());
  return HQ_OK;
}

Status lbEndpointDestroy(LbEndpoint* endpoint) {
  LbProcessor* processor = endpoint->processor;
  RuxFactoryCell cell{processor->sessionFactory, processor->pool};
  BoundCallCtx bound(&cell);
  if (bound.status() != HQ_OK) return bound.status();
  freeInstances(endpoint, bound.get());
  // The id needs the bound call context to be freed; the texts below need just the pool.
  lbRuxStringFree(bound.get(), &endpoint->id);
  MemPool* pool = processor->pool;
  lbPoolTextFree(pool, &endpoint->name);
  lbPoolTextFree(pool, &endpoint->encryptionAlgorithms);
  lbPoolTextFree(pool, &endpoint->encryptionLevel);
  lbPoolDelete(pool, endpoint);
  return HQ_OK;
}

}  // namespace hq
