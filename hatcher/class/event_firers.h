// Firing the ServerHatcher's outgoing events: HatcherEvents' ServerEnd, ServerFailed and
// ServerStart, LogEvents' EventLogged. Each copies its arguments into one event call, hands it to
// every sink advised on the source (at once or queued, by the sink's index and the thread's kind)
// and answers 0, or HQ_RC_NO_INSTANCE (8) when the component is gone, ending or busy being ended.
#pragma once

#include <string_view>
#include <vector>

#include "hq/call_ctx.h"
#include "hq/rux_class_desc.h"
#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq {

Status shtcFireServerEnd(CompRef* ref, CallCtx* ctx, const RuxUuid& serverId);
Status shtcFireServerFailed(CompRef* ref, CallCtx* ctx, std::u16string_view logicalServer,
                            std::u16string_view serverComponent);
Status shtcFireServerStart(CompRef* ref, CallCtx* ctx, const RuxUuid& serverId);
Status shtcFireEventLogged(CompRef* ref, CallCtx* ctx, std::u16string_view name,
                           std::u16string_view level,
                           const std::vector<std::u16string_view>& message);

}  // namespace hq
