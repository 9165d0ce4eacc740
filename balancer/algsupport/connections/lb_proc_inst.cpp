// Process instances: one server process under the connection instance that launched or took it,
// named "<parent id>_#<process UUID text>" and kept in the parent's "Process Instance List".
#include <cstring>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/algsupport/connections/lb_conn_inst_destroy.h"
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/model/records/lb_record_reads.h"
#include "hq/guid.h"
#include "hq/host_event.h"
#include "hq/host_lock.h"
#include "hq/host_map.h"
#include "hq/kernel.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"
#include "runtime/guid/guid_text.h"
#include "runtime/rux/session_bind.h"

namespace hq {

namespace {

// Flag of the process list's insert: the node comes back held.
constexpr uint32_t kInsertHeld = HQ_MAP_HOLD;

LbConnInst* allocInstance(LbProcessor* processor, LbCluster* cluster) {
  LbAlgorithm* algorithm = cluster ? cluster->algorithm : nullptr;
  return algorithm ? algorithm->allocConnInst() : lbPoolNew<LbConnInst>(processor->pool);
}

Status fill(LbProcessor* processor, CallCtx* ctx, LbConnInst* parent, const uint8_t uuid[16],
            LbConnInst* instance, char16_t uuidText[kGuidTextLength]) {
  instance->endpoint = parent->endpoint;
  instance->peer = parent->peer;
  instance->parent = parent;
  std::memcpy(instance->uuid, uuid, sizeof instance->uuid);
  instance->abandoned.init(0);
  instance->processCount.init(0);
  instance->stoppingProcesses.init(0);
  StatusSink* sink = processor->statusSink;
  instance->lock = hqKernel->hqLockCreate(nullptr, sink, nullptr);
  if (!instance->lock) return HQ_E_NOMEM;
  instance->connStart = hqKernel->hqEventCreate(nullptr, sink, "ConnStart");
  if (!instance->connStart) return HQ_E_NOMEM;
  instance->state = LB_INST_IDLE;
  Guid guid;
  static_assert(sizeof guid == 16);
  std::memcpy(&guid, uuid, sizeof guid);
  Status status = hqGuidToText16(&guid, uuidText);
  if (status != HQ_OK) return status;
  const RuxString* parentId = parent->id;
  status = lbFormatRuxString(processor, ctx, &instance->id, u"%.*s_#%.*s", lbTextUnits(parentId),
                             lbTextOf(parentId), static_cast<int>(kGuidTextLength), uuidText);
  if (status != HQ_OK) return status;
  instance->ignoredClients = hqKernel->hqMapCreate(nullptr, sink, "Ignored Clients List");
  if (!instance->ignoredClients) return HQ_E_NOMEM;
  instance->ignoredClients->hqMapSetAttr(0, 1);
  return HQ_OK;
}

}  // namespace

Status lbalgAddProcInst(LbProcessor* processor, LbConnInst* parent, const uint8_t uuid[16],
                        LbConnInst** out) {
  *out = nullptr;
  RuxFactoryCell cell{processor->sessionFactory, processor->pool};
  BoundCallCtx bound(&cell);
  if (bound.status() != HQ_OK) return bound.status();
  CallCtx* ctx = bound.get();
  LbServer* server = parent->endpoint ? parent->endpoint->server : nullptr;
  LbConnInst* instance = allocInstance(processor, server ? server->cluster : nullptr);
  if (!instance) return HQ_E_NOMEM;

  char16_t uuidText[kGuidTextLength];
  Status status = fill(processor, ctx, parent, uuid, instance, uuidText);
  if (status == HQ_OK && !parent->processInstances) status = HQ_E_INVALID_ARG;
  if (status != HQ_OK) {
    lbalgConnInstDestroy(instance, ctx);
    return status;
  }
  MapNode* node = parent->processInstances->hqMapInsert(
      kInsertHeld, 0, instance, nullptr, uuidText, kGuidTextLength * sizeof(char16_t), &status);
  if (!node) {
    HQ_LOG_MSG_ERROR(processor->runtimeLogger, LOG_ERROR, status);
    lbalgConnInstDestroy(instance, ctx);
    return status != HQ_OK ? status : HQ_E_NOMEM;
  }
  // The clients the parent was waiting for are this process's now. Moved only once the instance
  // is filed, so a refused insert leaves them with the parent; the caller holds the parent's lock,
  // which anyone locking the new instance takes first.
  if (parent->pendingStampCount > 0) {
    instance->pendingStamps = parent->pendingStamps;
    instance->pendingStampCount = parent->pendingStampCount;
    parent->pendingStamps = nullptr;
    parent->pendingStampCount = 0;
  }
  parent->processCount.add(1);
  HQ_LOG_TEXT(processor->runtimeLogger, LOG_TRACE, "Added process instance %s to instance %s",
              instance->id->text(), parent->id ? parent->id->text() : u"");
  parent->processInstances->hqMapUnhold(node);
  *out = instance;
  return HQ_OK;
}

}  // namespace hq
