// What the health check asks another hatcher: how many peers it holds, read as its cluster
// counter item "LogicalServer.<cluster>.ActivePeers" through ServerInformation.UseCategory
// ("Counters") and FilteredList.GetAttribute, on a connection of its own.
#pragma once

#include <cstdint>
#include <string>

#include "hq/call_ctx.h"
#include "hq/rux_remote.h"
#include "hq/status.h"

namespace hq {

inline constexpr RuxUuid kLbServerInformationIid =
    ruxUuidFromText("C417A083-3C57-48CB-A506-778C2BBF33EE");
// Method descriptor indexes (hatcher/class/server_hatcher_desc.h, hq/rux_runtime_classes.h).
inline constexpr uint16_t LB_SERVER_INFORMATION_USE_CATEGORY = 4;
inline constexpr uint16_t LB_FILTERED_LIST_GET_ATTRIBUTE = 6;
// GetAttribute's plain answer for a list without the item.
inline constexpr Status LB_FILTERED_LIST_NO_ITEM = 1;

// How to reach one peer.
struct LbHealthBind {
  std::u16string uri;
  const char16_t* credentials = nullptr;  // "user=U pass=W", or null: none
  uint32_t credentialsLength = 0;
  CompRef* served = nullptr;  // this hatcher's component, whose LoadBalance a negotiation hands over
  uint32_t timeoutMs = 0;     // the bind and each call; 0: the transport's
};

// The peer's count into *count and its ServerInformation reference (one use) into *info:
// LB_E_NO_INTERFACE when it cannot be bound or offers no ServerInformation; HQ_E_PEER_502 when
// it holds no such item (a child withdrew it, or it never published one); else the calls'
// statuses. *info is null unless the answer is HQ_OK.
Status lbHealthReadPeerCount(CallCtx* ctx, const LbHealthBind& bind, const std::u16string& item,
                             uint32_t* count, RuxRemoteInterface** info);

}  // namespace hq
