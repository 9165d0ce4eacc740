// Entries of the system that are not built yet, in the shape their callers use: the reconnect
// listen answer that no launched server listens. Each goes when its own code lands.
#pragma once

#include <cstdint>

#include "hq/call_ctx.h"
#include "hq/status.h"
#include "hq/status_sink.h"

namespace hq {

struct HatcherCallbacks;

Status shtcCbReconnectListen(HatcherCallbacks* block, CallCtx* context,
                             const uint8_t serverUuid[16], uint32_t* port);

}  // namespace hq
