// Acting on one launched server from outside its launch: marking it closed, the hosting
// program's callbacks (stop, server gone, launch on a port), the stop of the administration
// method, and the application-server lock around launches and server calls.
#pragma once

#include <cstdint>

#include "hq/call_ctx.h"
#include "hq/status.h"
#include "hq/status_sink.h"

namespace hq {

struct ChildRec;
struct HatcherCallbacks;
struct HatcherConfig;
struct HatcherState;
struct ServerDef;

// A launched server of the current configuration is abandoned: counted as such, told so and,
// with stop, asked to stop (deferred unless final and the server has no port of its own). With
// *cancelled 1 the caller releases its Connect Back connection.
Status shtcChildMarkClosed(HatcherState* state, CallCtx* ctx, ChildRec* child, uint8_t stop,
                           uint8_t final, uint8_t* cancelled);

// Stops a launched server: through its administration interface when graceful and it registered,
// else (or when that fails) by ending its process.
Status shtcStopServer(HatcherState* state, const uint8_t key[16], uint8_t graceful, StatusSink* sink);

// The hatcher's stop: every launched server still starting (it has neither registered nor taken
// a client, nor been reported started) is ended with its process group; the others are let go
// with their connections. Once nothing serves connections any more.
void shtcLaunchedServersStopStarting(HatcherState* state);

Status shtcCbStopServer(HatcherCallbacks* block, StatusSink* sink, uint8_t graceful,
                        const uint8_t key[16]);
Status shtcCbServerGone(HatcherCallbacks* block, StatusSink* sink, const uint8_t key[16],
                        uint32_t reason);
// Launches server serverId for a client that came in on port and waits for it, at most
// waitMilliseconds (-1: without limit) while the configuration lock is held shared. HQ_E_TIMEOUT
// when it did not connect back in time (stopped then), LB_E_SERVER_ENDED for a balanced server
// that ended first.
Status shtcCbLaunchOnPort(HatcherCallbacks* block, StatusSink* sink, const char16_t* serverId,
                          uint32_t serverIdLength, uint32_t port, const uint8_t key[16],
                          int32_t waitMilliseconds);

// Holds the application server of *def shared (not waiting when noWait and it is being refreshed
// with its servers shut down). A refresh may replace the definition meanwhile: *def is then the
// new one, or null with SHTC_E_SERVER_UNKNOWN when it went.
Status shtcAppServerLock(HatcherConfig* config, ServerDef** def, uint8_t noWait, uint8_t* locked);
void shtcAppServerUnlock(uint64_t reserved, ServerDef* def);

}  // namespace hq
