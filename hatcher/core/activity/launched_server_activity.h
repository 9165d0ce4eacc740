// The work behind the class's LaunchedServerActivity slots: a launched server reports its
// clients, cost and process id, asks for reconnect URIs and ends them, returns its reconnect port
// and reads its client's user name and its listen parameters. Every method names the server by
// its id (the key of its record in the launched-server table) and is served only to an
// in-process caller or on the remote-call connection that registered that server; anyone else
// is refused with HQ_E_PERMISSION_DENIED (lsa_prologue.h).
#pragma once

#include <cstdint>

#include "hq/call_ctx.h"
#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq {

struct Component;

// A client of the server came (ClientIn) or went (ClientOut); the load balancer hears of it
// while no reconnect offer of the server is open.
Status shtcLsaClientIn(Component* component, CallCtx* ctx, const RuxUuid* uniqueId, RuxString* clientIP);
Status shtcLsaClientOut(Component* component, CallCtx* ctx, const RuxUuid* uniqueId, RuxString* clientIP);
// The server's cost, handed to the load balancer of a load-balanced logical server.
Status shtcLsaCost(Component* component, CallCtx* ctx, const RuxUuid* uniqueId, int32_t cost);
// The process id the server reports of itself; a difference from the one started is logged.
Status shtcLsaProcessIdentifier(Component* component, CallCtx* ctx, const RuxUuid* uniqueId, int64_t pid);
// A URI by which a client of object `obj` finds it again, with a reconnect offer on the port.
// *out stays null on every failure.
Status shtcLsaGetServerURI(Component* component, CallCtx* ctx, const RuxUuid* srv, const RuxUuid* obj,
                           RuxString** out);
// The client of object `obj` has gone: its reconnect offer becomes ready.
Status shtcLsaClientDisconnect(Component* component, CallCtx* ctx, const RuxUuid* srv, const RuxUuid* obj);
// The server gives its reconnect port back (the recorded one; `port` is not used).
Status shtcLsaReturnReconnectPort(Component* component, CallCtx* ctx, const RuxUuid* srv, int32_t port);
// Ends one reconnect offer of the server.
Status shtcLsaEndReconnect(Component* component, CallCtx* ctx, const RuxUuid* srv);
// The user name of the client whose request launched the server (empty when none).
Status shtcLsaGetClientUserName(Component* component, CallCtx* ctx, const RuxUuid* uniqueId, RuxString** out);
// The server's listen parameters, two strings, handed out once: a later call fails with
// HQ_E_LISTEN_PARAMS_USED and *out stays null.
Status shtcLsaGetListenParameters(Component* component, CallCtx* ctx, const RuxUuid* uniqueId, RuxArray** out);

}  // namespace hq
