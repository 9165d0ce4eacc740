// The launch credentials of a client user when server access security is on.
#pragma once

#include <cstdint>

#include "hq/call_ctx.h"
#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq {

struct HatcherConfig;

// Both outs null and 0 when server access security is off. Otherwise the metadata server makes
// two one-time credentials for user (runtime strings the caller frees); when it cannot, the
// failure is logged at WARN and the launch goes on without them.
Status shtcResolveClientIdentity(HatcherConfig* config, CallCtx* ctx, const char16_t* user,
                                 uint64_t reserved, RuxString** first, RuxString** second);

}  // namespace hq
