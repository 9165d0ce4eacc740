// Reconnect listens: a port on which a launched server listens again for a client sent back to
// it, from the configuration's port bank or, without one, chosen by the system when the
// configuration has SSL options; the server is asked to begin listening there.
#pragma once

#include <cstdint>

#include "hq/call_ctx.h"
#include "hq/status.h"

namespace hq {

struct HatcherCallbacks;
struct HatcherConfig;

// For the launched server of that key: SHTC_E_CONTEXT_503 when it is unknown; the exception
// LoadBalanceError when it has a reconnect port already or has not registered, and
// lbNoReconnectPortsAvailable when it offers no LaunchedRuxServer_1_0 (the raise's answer);
// HQ_E_LB_NO_RECONNECT_PORTS when every port of the bank is out, HQ_E_LB_SERVER_IN_USE when the
// system gives none; HQ_E_LAUNCHED_SERVER_ERROR when the server did not begin. A bank port goes back to the bank on every failure after it was taken.
Status shtcReconnectListen(HatcherConfig* config, CallCtx* context, const uint8_t key[16], uint32_t* port);

// The hosting program's reconnectListen callback: the same on the configuration current now.
Status shtcCbReconnectListen(HatcherCallbacks* block, CallCtx* context, const uint8_t serverUuid[16],
                             uint32_t* port);

}  // namespace hq
