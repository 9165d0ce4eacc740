// Entries of Parts of the system that are not built yet, in the shape their callers use: the
// launched-server callbacks, the ended-child routine, the reconnect listen answer that no
// launched server exists, and the work of the class's method slots that is not built. Each goes
// when its own code lands.
#pragma once

#include <cstdint>

#include "hq/call_ctx.h"
#include "hq/hqepdl.h"
#include "hq/rux_arg.h"
#include "hq/status.h"
#include "hq/status_sink.h"

namespace hq {

struct Component;
struct HatcherCallbacks;

Status shtcCbStopServer(HatcherCallbacks* block, StatusSink* sink, uint8_t askServer,
                        const uint8_t instanceUuid[16]);
Status shtcCbLaunchOnPort(HatcherCallbacks* block, StatusSink* sink, const char16_t* serverId,
                          uint32_t serverIdLength, uint32_t port, const uint8_t instanceUuid[16],
                          int32_t waitMilliseconds);
Status shtcCbServerGone(HatcherCallbacks* block, StatusSink* sink, const uint8_t serverUuid[16],
                        uint32_t reason);
Status shtcCbReconnectListen(HatcherCallbacks* block, CallCtx* context,
                             const uint8_t serverUuid[16], uint32_t* port);
// A method slot whose work is not built: refused with HQ_E_NOT_SUPPORTED as the call's error.
Status shtcPendingSlot(Component* component, CallCtx* ctx, ArgCell* args);
Status shtcChildEndedWorker(void* context, void* item, WorkerPool* pool,
                            WorkCompletion* completion);

}  // namespace hq
