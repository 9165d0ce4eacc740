// The host names of a cluster's candidate instances, for the core's GetServerNames.
#include "balancer/algsupport/data/lb_lists.h"
#include "balancer/algsupport/connections/lb_uuid_map.h"
#include "balancer/processor/placement/lb_lookup.h"
#include "balancer/processor/placement/lb_server_instances.h"
#include "hq/guid.h"
#include "hq/host_map.h"
#include "hq/rux.h"
#include "runtime/frame/module_frame.h"
#include "runtime/guid/guid_text.h"
#include "runtime/rux/runtime_lock_ops.h"

namespace hq {

namespace {

// The buffer of the joined names grows in steps of this many units.
constexpr uint64_t kNamesStep = 64;

// The instances of the usable servers that have no SVID, in server, endpoint and instance order.
Status listCandidates(LbCluster* cluster, LbListNode** list) {
  LbListNode* last = nullptr;
  for (LbServer* server : cluster->servers) {
    if (!lbServerUsable(server) || server->definition->svid.length > 0) continue;
    if (Status status = lbServerAppendInstances(cluster, server, list, &last)) return status;
  }
  return HQ_OK;
}

// The instance of a launched server's UUID, looked up again by its id within this cluster; the
// map entry is held meanwhile, so the instance it names cannot go.
Status listByUuid(LbCluster* cluster, const RuxString* keyText, LbListNode** list) {
  LbProcessor* processor = cluster->processor;
  Guid uuid;
  if (keyText->units() < kGuidTextLength || hqGuidFromText16(keyText->text(), &uuid) != HQ_OK ||
      !processor->connUuidMap)
    return HQ_E_INVALID_ARG;
  MapNode* node = lbUuidMapFind(processor, reinterpret_cast<const uint8_t*>(&uuid));
  if (!node) return HQ_E_INVALID_ARG;
  const auto* registered = static_cast<const LbUuidMapValue*>(node->value);
  LbConnInst* found =
      registered ? lbProcessorFindConnInst(processor, cluster, registered->instanceId) : nullptr;
  lbUuidMapUnhold(processor, node);
  if (!found) return HQ_E_INVALID_ARG;
  return lbalgListAppend(processor, found, list);
}

Status joinNames(LbProcessor* processor, const LbListNode* list, char16_t** buffer, uint64_t* length) {
  MemPool* pool = processor->pool;
  uint64_t capacity = 0;
  *length = 0;
  for (const LbListNode* node = list; node; node = node->next) {
    const LbText& name = static_cast<LbConnInst*>(node->value)->peer->machine->name;
    uint64_t needed = *length + (node == list ? 0 : 1) + name.length;
    if (needed > capacity) {
      uint64_t grown = capacity;
      while (grown < needed) grown += kNamesStep;
      auto* larger = static_cast<char16_t*>(pool->hqPoolRealloc(*buffer, grown * sizeof(char16_t), 0));
      if (!larger) return HQ_E_NOMEM;
      *buffer = larger;
      capacity = grown;
    }
    if (node != list) (*buffer)[(*length)++] = u',';
    for (uint64_t i = 0; i < name.length; ++i) (*buffer)[(*length)++] = name.text[i];
  }
  return HQ_OK;
}

Status answer(CallCtx* ctx, const char16_t* text, uint64_t length, RuxString** names) {
  RuxString* out = nullptr;
  Status status = hqRuxNewString(ctx, static_cast<uint32_t>(length), &out);
  if (status != HQ_OK) return ctx->callStatus ? ctx->callStatus->failCallStatus(ctx, status) : status;
  for (uint64_t i = 0; i < length; ++i) out->text()[i] = text[i];
  *names = out;
  return HQ_OK;
}

}  // namespace

Status LbCluster::lbClusterGetServerNames(CallCtx* ctx, const RuxString* keyText, RuxString** names) {
  *names = nullptr;
  LbSharedClusterLock held(this);
  if (held.status() != HQ_OK) return held.status();
  LbListNode* list = nullptr;
  Status status = keyText ? listByUuid(this, keyText, &list) : listCandidates(this, &list);
  if (status == HQ_OK && !list) status = LB_E_NO_HOST_FOR_REQUEST;
  char16_t* buffer = nullptr;
  uint64_t length = 0;
  if (status == HQ_OK) status = joinNames(processor, list, &buffer, &length);
  if (status == HQ_OK) status = answer(ctx, buffer ? buffer : u"", length, names);
  if (buffer) processor->pool->hqPoolFree(buffer);
  lbalgListFree(processor, list);
  return status;
}

}  // namespace hq
