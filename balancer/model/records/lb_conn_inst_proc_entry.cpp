// The entry-destroy routine of a connection instance's "Process Instance List".
#include "balancer/algsupport/connections/lb_conn_inst_destroy.h"
#include "balancer/model/records/lb_conn_insts.h"
#include "runtime/frame/log.h"
#include "runtime/rux/session_bind.h"

namespace hq {

void lbProcInstEntryFree(void* context, MapNode* node) {
  auto* processor = static_cast<LbProcessor*>(context);
  auto* instance = static_cast<LbConnInst*>(node->value);
  if (!instance) return;
  RuxFactoryCell cell{processor->sessionFactory, processor->pool};
  BoundCallCtx bound(&cell);
  if (LbConnInst* parent = instance->parent) {
    HQ_LOG_TEXT(processor->runtimeLogger, LOG_TRACE, "Removing process instance %s from instance %s",
                instance->id ? instance->id->text() : u"", parent->id ? parent->id->text() : u"");
    parent->processCount.add(-1);
    // Lowered only while positive: two removals racing may both see 1, so the exchange decides.
    for (int64_t stopping = parent->stoppingProcesses.get(); stopping > 0;
         stopping = parent->stoppingProcesses.get()) {
      if (parent->stoppingProcesses.swap(stopping, stopping - 1)) break;
    }
  }
  lbalgConnInstDestroy(instance, bound.status() == HQ_OK ? bound.get() : nullptr);
}

}  // namespace hq
