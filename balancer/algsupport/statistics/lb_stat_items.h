// Administration items of clusters and servers: named "LogicalServer.<cluster>.<item>" or
// "LogicalServer.<cluster>.<server>.<item>", published into the runtime's statistics service under
// the Server Hatcher component (the processor's adminObject) and read there live by address.
// An item of a server that this Server Hatcher does not define is held back in the server's map
// "RemoteProperites" until the server's peer joins (lbPeerPublishItems).
#pragma once

#include <cstdint>

#include "balancer/model/records/lb_records.h"
#include "hq/call_ctx.h"
#include "hq/status.h"

namespace hq {

class MemPool;

// Item kinds: the category an item is published under.
inline constexpr uint32_t LB_ITEM_INFORMATION = 0;
inline constexpr uint32_t LB_ITEM_COUNTERS = 1;
inline constexpr uint32_t LB_ITEM_PROPERTIES = 2;

// Publisher flags. Bit 1: the value is a counter cell (LbCounterCell), which the runtime reads as
// 64 bits atomically; bit 0 is kept in the item for the owner.
inline constexpr uint32_t LB_ITEM_FLAG_OWNER = 1;
inline constexpr uint32_t LB_ITEM_FLAG_CELL = 2;

// Value types: the runtime's item kinds (hq/rux_statistics.h).
inline constexpr uint32_t LB_VALUE_BOOLEAN = 0;  // a u8
inline constexpr uint32_t LB_VALUE_SECONDS = 2;  // an f64 number of seconds
inline constexpr uint32_t LB_VALUE_SHORT = 3;    // a u16
inline constexpr uint32_t LB_VALUE_COUNT = 4;    // a u32/i32, or a counter cell with LB_ITEM_FLAG_CELL
inline constexpr uint32_t LB_VALUE_TEXT_CELL = 7;  // a cell holding a terminated UTF-16 text pointer

// "Information", "Counters" or "Properties" for an item kind; null for another kind.
const char16_t* lbStatCategory(uint32_t kind, uint32_t* length);
// Makes status the call's result and error, as a Rux caller sees it; the status to return.
Status lbalgFailCall(CallCtx* ctx, Status status);

// A held-back item of a server: the value of its "RemoteProperites" entry, keyed by the item's
// full name (bytes). Freed by lbMapValueFree through its pool.
struct LbDeferredItem {
  MemPool* pool;
  LbStatItem* item;
  uint8_t published;
  uint32_t kind;
};

// Names the item (cluster given: a cluster item; else a server item of server's cluster), fills
// it and publishes it, or holds it back for a server without a local definition whose peer is
// not connected. value: the address the runtime reads (of valueType). No cluster and no server:
// HQ_E_INVALID_ARG. An item that has its name is published already and left alone. A failing
// publication is logged (LB_MSG_ADMIN_ITEM_FAILED) and returned as the call's error, and the item
// is left unnamed.
Status lbalgPublishStatItem(LbCluster* cluster, LbServer* server, CallCtx* ctx, LbStatItem* item,
                            uint32_t kind, const char16_t* name, uint64_t nameLength,
                            uint32_t descriptionId, uint32_t flags, uint32_t valueType,
                            const void* value);

// Withdraws a server's item from the runtime, unless it was held back and never published. The
// name stays with the item for its owner to free.
void lbalgRemoveStatItem(LbProcessor* processor, CallCtx* ctx, const char16_t* category,
                         uint32_t categoryLength, LbServer* server, LbStatItem* item);

// Withdraws a cluster's or server's item that the runtime has (when it is named), logs "Removing
// item %.*s" at level 2 when asked, frees its name to the processor's pool and clears it. A
// server's item held back for its peer (server given) never reached the runtime and is not
// removed there.
void lbalgWithdrawItem(LbProcessor* processor, CallCtx* ctx, uint32_t kind, LbStatItem* item,
                       bool logIt, LbServer* server = nullptr);

}  // namespace hq
