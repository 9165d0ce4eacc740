// Entries of Parts of the system that are not built yet, in the shape their callers use: the
// reconnect listen answer that no launched server listens, and the work of the class's method
// slots that is not built. Each goes when its own code lands.
#pragma once

#include <cstdint>

#include "hq/call_ctx.h"
#include "hq/rux_arg.h"
#include "hq/status.h"
#include "hq/status_sink.h"

namespace hq {

struct Component;
struct HatcherCallbacks;

Status shtcCbReconnectListen(HatcherCallbacks* block, CallCtx* context,
                             const uint8_t serverUuid[16], uint32_t* port);
// A method slot whose work is not built: refused with HQ_E_NOT_SUPPORTED as the call's error.
Status shtcPendingSlot(Component* component, CallCtx* ctx, ArgCell* args);

}  // namespace hq
