// The firers of the ServerHatcher component's HatcherEvents, as the class module hands them to the
// launch and Connect Back code: neither links the class. The table is process-wide, like the
// Server Hatcher's state; an entry left null (or no table) means that event is not fired.
#pragma once

#include <string_view>

#include "hq/call_ctx.h"
#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq {

struct ShtcEventFirers {
  Status (*serverStart)(CompRef* ref, CallCtx* ctx, const RuxUuid& serverId);
  Status (*serverEnd)(CompRef* ref, CallCtx* ctx, const RuxUuid& serverId);
  Status (*serverFailed)(CompRef* ref, CallCtx* ctx, std::u16string_view logicalServer,
                         std::u16string_view serverComponent);
};

// The table stays the caller's: it must outlive every firing (the class's is static).
void shtcSetEventFirers(const ShtcEventFirers* firers);
const ShtcEventFirers* shtcEventFirers();

}  // namespace hq
