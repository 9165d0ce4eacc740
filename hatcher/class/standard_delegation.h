// The standard server interfaces (ServerAdministration, ServerInformation, ServerLog) as the
// ServerHatcher answers them: ten of their methods are the runtime's generic server services,
// reached through the call's context (`CallCtx::serverServices`) with the component's reference.
//
// Each entry passes the reference, the context and the method's parameters on in order (the
// administration entries a 64-bit 0 after the context, UseCategory the pair 1, 0 before its
// result) and answers the service's status unchanged: it checks, copies and logs nothing. A
// context without the services fails the call with HQ_E_NOT_SUPPORTED.
#pragma once

#include <cstdint>

#include "hq/call_ctx.h"
#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq {

struct Component;
struct RuxInterface;

// ServerAdministration.
Status shtcDelegListClients(Component* component, CallCtx* ctx, RuxArray** clients,
                            RuxArray** clientHosts, RuxArray** enterTimes);
Status shtcDelegStopServer(Component* component, CallCtx* ctx);
Status shtcDelegDeferredStopServer(Component* component, CallCtx* ctx);
Status shtcDelegPauseServer(Component* component, CallCtx* ctx);
Status shtcDelegContinueServer(Component* component, CallCtx* ctx);

// ServerInformation.
Status shtcDelegListCategories(Component* component, CallCtx* ctx, RuxArray** retval);
Status shtcDelegUseCategory(Component* component, CallCtx* ctx, RuxString* category,
                            RuxString* filter, RuxInterface** retval);
Status shtcDelegIsAdministrator(Component* component, CallCtx* ctx, uint8_t* retval);

// ServerLog.
Status shtcDelegClearRuxServerAppender(Component* component, CallCtx* ctx);
Status shtcDelegGetRuxServerAppenderView(Component* component, CallCtx* ctx, RuxString* filter,
                                         RuxInterface** retval);
Status shtcDelegGetStreamLogCfg(Component* component, CallCtx* ctx, RuxArray** retval);
Status shtcDelegSetStreamLogCfg(Component* component, CallCtx* ctx, RuxArray* logCfg);

}  // namespace hq
