// What the health check asks another hatcher: how many peers it holds, read as its cluster
// counter item "LogicalServer.<cluster>.ActivePeers" through ServerInformation.UseCategory
// ("Counters") and FilteredList.GetAttribute, on a connection of its own.
#pragma once

#include <cstdint>
#include <string>

#include "balancer/algsupport/statistics/lb_counter_read.h"
#include "hq/call_ctx.h"
#include "hq/rux_remote.h"
#include "hq/status.h"

namespace hq {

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
