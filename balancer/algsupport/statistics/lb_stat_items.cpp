/*
 * Publishes named statistics items of clusters and servers to the runtime and withdraws them
 * again. An item's name, a pool block, also marks it as published: publishing skips an item that
 * has one, withdrawing skips one that has none. Items of a server that is not defined here and
 * whose peer has not joined are put in the server's remoteProperties map instead, and removal
 * looks there to learn whether the runtime ever got them.
 */
#include "balancer/algsupport/statistics/lb_stat_items.h"

#include "hatcher/config/logical_server_def.h"
#include "hq/rux.h"
#include "hq/rux_statistics.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

constexpr char16_t kInformation[] = u"Information";
constexpr char16_t kCounters[] = u"Counters";
constexpr char16_t kProperties[] = u"Properties";

// The item's full name, formatted into a pool block of capacity + 1 units and terminated.
Status nameItem(LbProcessor* processor, LbStatItem* item, uint64_t capacity, const char16_t* format,
                int firstLength, const char16_t* first, int secondLength, const char16_t* second,
                int thirdLength, const char16_t* third) {
  auto* name = static_cast<char16_t*>(processor->pool->hqPoolAlloc((capacity + 1) * sizeof(char16_t), 0));
  if (!name) return HQ_E_NOMEM;
  uint64_t length = 0;
  Status status = hqSinkFormat(processor->statusSink, format, 0, name, capacity, &length, firstLength, first,
                               secondLength, second, thirdLength, third);
  // The item is changed only after formatting succeeds, so a failure leaves it nameless and open
  // to another try.
  if (status != HQ_OK) {
    processor->pool->hqPoolFree(name);
    return status;
  }
  name[length] = u'\0';
  item->name = name;
  item->nameLength = length;
  return HQ_OK;
}

// A server item waits for its peer when this Server Hatcher does not define the server and the
// peer has not joined.
bool heldBack(const LbServer* server) {
  // A null server is a cluster's item, which is not held back.
  if (!server || server->defined) return false;
  return !server->peer || server->peer->connState.get() != LB_PEER_CONNECTED;
}

// Files the item under its name, with the key length in bytes, so a name of 20 units has a 40-byte
// key. The record keeps the item's address, not a copy, so the item must stay where it is while
// the record is in use.
Status holdBack(LbProcessor* processor, LbServer* server, LbStatItem* item, uint32_t kind) {
  if (!server->remoteProperties) return HQ_E_INVALID_ARG;
  auto* deferred = static_cast<LbDeferredItem*>(processor->pool->hqPoolAlloc(sizeof(LbDeferredItem), HQ_POOL_ZERO));
  if (!deferred) return HQ_E_NOMEM;
  *deferred = LbDeferredItem{processor->pool, item, 0, kind};
  Status status = HQ_OK;
  if (!server->remoteProperties->hqMapInsert(0, 0, deferred, nullptr, item->name,
                                             uint32_t(item->nameLength * sizeof(char16_t)), &status)) {
    processor->pool->hqPoolFree(deferred);
    // An insert that fails without giving a status is reported as out of memory, so the caller
    // cannot take it for success.
    return status != HQ_OK ? status : HQ_E_NOMEM;
  }
  return HQ_OK;
}

void removeFromRuntime(LbProcessor* processor, CallCtx* ctx, const char16_t* category, uint32_t categoryLength,
                       const LbStatItem* item) {
  // Publishing registers nothing without these two objects, so there is nothing to take back.
  if (!processor->statistics || !processor->adminObject) return;
  processor->statistics->removeItem(processor->adminObject, ctx, category, categoryLength, item->name,
                                    item->nameLength);
}

}  // namespace

// The context keeps the status as it came, while the caller gets what callStatus makes of it,
// which may differ.
Status lbalgFailCall(CallCtx* ctx, Status status) {
  ctx->resultCode = status;
  return ctx->callStatus ? ctx->callStatus->failCallStatus(ctx, status) : status;
}

// Lengths are in units without the terminator. An unknown kind gives null and 0, and the callers
// then leave the runtime alone.
const char16_t* lbStatCategory(uint32_t kind, uint32_t* length) {
  switch (kind) {
    case LB_ITEM_INFORMATION: *length = 11; return kInformation;
    case LB_ITEM_COUNTERS: *length = 8; return kCounters;
    case LB_ITEM_PROPERTIES: *length = 10; return kProperties;
    default: *length = 0; return nullptr;
  }
}

Status lbalgPublishStatItem(LbCluster* cluster, LbServer* server, CallCtx* ctx, LbStatItem* item,
                            uint32_t kind, const char16_t* name, uint64_t nameLength,
                            uint32_t descriptionId, uint32_t flags, uint32_t valueType,
                            const void* value) {
  if (!cluster && !server) return HQ_E_INVALID_ARG;
  // Published once: a cluster's items are offered again at every join and parent change.
  if (item->name) return HQ_OK;
  // When both are given the cluster wins, and the item is named and treated as the cluster's.
  LbCluster* owner = cluster ? cluster : server->cluster;
  LbProcessor* processor = owner->processor;
  const LogicalServerDef* logical = owner->definition;
  Status status;
  if (cluster) {
    // The fixed text takes 15 units, so 23 leaves room to spare: for "LS1" and "Count" the name is
    // 14 + 3 + 1 + 5 = 23 units in a capacity of 31. The server form has 16 fixed units and allows
    // 28.
    status = nameItem(processor, item, nameLength + logical->nameLength + 23, u"LogicalServer.%.*s.%.*s",
                      int(logical->nameLength), logical->name, int(nameLength), name, 0, nullptr);
  } else {
    const LbText& serverName = server->definition->name;
    status = nameItem(processor, item, nameLength + logical->nameLength + serverName.length + 28,
                      u"LogicalServer.%.*s.%.*s.%.*s", int(logical->nameLength), logical->name,
                      int(serverName.length), serverName.text, int(nameLength), name);
  }
  if (status != HQ_OK) return status;
  item->descriptionId = descriptionId;
  item->flagA = (flags & LB_ITEM_FLAG_CELL) ? HQ_ITEM_FLAG_COUNTER_CELL : 0;
  item->flagB = flags & LB_ITEM_FLAG_OWNER;
  item->kind = valueType;
  // For a type above 8 without the cell flag the pointer is not stored, and item->value stays as
  // it was.
  if ((flags & LB_ITEM_FLAG_CELL) || valueType <= 8) item->value = value;

  // Comes after the item is filled in, since its name is the map key and the record points to the
  // finished item.
  if (!cluster && heldBack(server)) return holdBack(processor, server, item, kind);

  uint32_t categoryLength = 0;
  const char16_t* category = lbStatCategory(kind, &categoryLength);
  if (!category || !processor->statistics || !processor->adminObject) return HQ_OK;
  status = processor->statistics->addItem(processor->adminObject, ctx, category, categoryLength, item);
  if (status == HQ_OK) return HQ_OK;
  Status result = lbalgFailCall(ctx, status);
  // Must precede the free below, because the message prints the name.
  HQ_LOG_MSG_ERROR(processor->initLogger, LOG_ERROR, LB_MSG_ADMIN_ITEM_FAILED, item->name);
  // The caller goes on without the item; a later publication may try again.
  processor->pool->hqPoolFree(item->name);
  *item = LbStatItem{};
  return result;
}

void lbalgRemoveStatItem(LbProcessor* processor, CallCtx* ctx, const char16_t* category,
                         uint32_t categoryLength, LbServer* server, LbStatItem* item) {
  if (!item->name) return;
  // Such items do not go through the map, so the runtime is asked directly.
  if (server->defined || !server->remoteProperties) {
    removeFromRuntime(processor, ctx, category, categoryLength, item);
    return;
  }
  // The node is held while its published mark is read, and the hold must be given back below
  // whichever way the test goes.
  MapNode* node = server->remoteProperties->hqMapFind(HQ_MAP_HOLD, item->name,
                                                       uint32_t(item->nameLength * sizeof(char16_t)));
  // An item held back and never published: the runtime never had it.
  if (!node || static_cast<LbDeferredItem*>(node->value)->published)
    removeFromRuntime(processor, ctx, category, categoryLength, item);
  if (node) server->remoteProperties->hqMapUnhold(node);
}

// Leaves the item empty, so a second withdrawal does nothing and the item can be published again.
// Without a server it is removed from the runtime directly.
void lbalgWithdrawItem(LbProcessor* processor, CallCtx* ctx, uint32_t kind, LbStatItem* item, bool logIt,
                       LbServer* server) {
  if (!item->name) return;
  if (logIt) HQ_LOG_TEXT(processor->runtimeLogger, LOG_TRACE, "Removing item %.*s", int(item->nameLength), item->name);
  uint32_t categoryLength = 0;
  const char16_t* category = lbStatCategory(kind, &categoryLength);
  if (category && server) lbalgRemoveStatItem(processor, ctx, category, categoryLength, server, item);
  else if (category) removeFromRuntime(processor, ctx, category, categoryLength, item);
  // Freed last, because both the map lookup and the runtime removal find the item by this name.
  processor->pool->hqPoolFree(item->name);
  *item = LbStatItem{};
}

}  // namespace hq
