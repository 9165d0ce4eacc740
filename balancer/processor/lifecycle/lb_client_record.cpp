/*
 * Frees a client record through its instance's endpoint, so both must still be alive.
 */
#include "balancer/processor/lifecycle/lb_teardown.h"

namespace hq {

Status lbClientRecordDestroy(LbClientRecord* record) {
  MemPool* pool = record->instance->endpoint->processor->pool;
  if (record->text.text) pool->hqPoolFree(record->text.text);
  lbPoolDelete(pool, record);
  return HQ_OK;
}

}  // namespace hq
