// The component's standard server methods are the runtime's: each entry hands the call to the
// generic service the call's context names, and its status back as it came.
#include "hatcher/class/standard_delegation.h"

#include "hatcher/class/component.h"
#include "hq/rux.h"
#include "hq/rux_server_services.h"

namespace hq {
namespace {

// The table `Table` of the context's services and `call` on it with the component's reference;
// a context without it refuses the call.
template <auto Table, class Call>
Status forward(Component* component, CallCtx* ctx, Call call) {
  // `Table` is a pointer to a member, so one body serves all three tables. A context without
  // services and services without this one table end in the same refusal; each table is tested on
  // its own, so a context may offer some and lack others.
  auto* table = ctx->serverServices ? ctx->serverServices->*Table : nullptr;
  if (!table) {
    // The code is kept in the context as well as passed to failCallStatus, whose answer is what
    // the caller gets. Nothing is posted to the sink here, unlike fail() in
    // server_hatcher_class.cpp.
    ctx->resultCode = HQ_E_NOT_SUPPORTED;
    return ctx->callStatus->failCallStatus(ctx, HQ_E_NOT_SUPPORTED);
  }
  // The service gets the reference and not the component. ServerHatcherCompDtor clears compRef, so
  // the component must not have been ended yet.
  return call(*table, component->compRef);
}

// The member named here fixes the type of the table, so a lambda written for another service does
// not compile.
template <class Call>
Status adminOps(Component* component, CallCtx* ctx, Call call) {
  return forward<&RuxServerServices::admin>(component, ctx, call);
}
template <class Call>
Status infoOps(Component* component, CallCtx* ctx, Call call) {
  return forward<&RuxServerServices::info>(component, ctx, call);
}
template <class Call>
Status logOps(Component* component, CallCtx* ctx, Call call) {
  return forward<&RuxServerServices::log>(component, ctx, call);
}

}  // namespace

Status shtcDelegListClients(Component* component, CallCtx* ctx, RuxArray** clients,
                            RuxArray** clientHosts, RuxArray** enterTimes) {
  // Capturing by reference is enough because forward() runs the lambda before it returns or not at
  // all. When it refuses, the out parameters stay unwritten.
  return adminOps(component, ctx, [&](RuxServerAdminOps& ops, CompRef* ref) {
    // The 0 is supplied here, as in the four stop, pause and continue entries below; it is not a
    // parameter of the slot, so a caller cannot choose it.
    return ops.listClients(ref, ctx, 0, clients, clientHosts, enterTimes);
  });
}

Status shtcDelegStopServer(Component* component, CallCtx* ctx) {
  return adminOps(component, ctx,
               [&](RuxServerAdminOps& ops, CompRef* ref) { return ops.stopServer(ref, ctx, 0); });
}

Status shtcDelegDeferredStopServer(Component* component, CallCtx* ctx) {
  return adminOps(component, ctx, [&](RuxServerAdminOps& ops, CompRef* ref) {
    return ops.deferredStopServer(ref, ctx, 0);
  });
}

Status shtcDelegPauseServer(Component* component, CallCtx* ctx) {
  return adminOps(component, ctx,
               [&](RuxServerAdminOps& ops, CompRef* ref) { return ops.pauseServer(ref, ctx, 0); });
}

Status shtcDelegContinueServer(Component* component, CallCtx* ctx) {
  return adminOps(component, ctx, [&](RuxServerAdminOps& ops, CompRef* ref) {
    return ops.continueServer(ref, ctx, 0);
  });
}

Status shtcDelegListCategories(Component* component, CallCtx* ctx, RuxArray** retval) {
  return infoOps(component, ctx, [&](RuxServerInfoOps& ops, CompRef* ref) {
    return ops.listCategories(ref, ctx, retval);
  });
}

Status shtcDelegUseCategory(Component* component, CallCtx* ctx, RuxString* category,
                            RuxString* filter, RuxInterface** retval) {
  return infoOps(component, ctx, [&](RuxServerInfoOps& ops, CompRef* ref) {
    // Slot 27 describes only the category, the filter and the result; the 1 and the 0 are fixed
    // here for every caller.
    return ops.useCategory(ref, ctx, category, filter, 1, 0, retval);
  });
}

Status shtcDelegIsAdministrator(Component* component, CallCtx* ctx, uint8_t* retval) {
  return infoOps(component, ctx, [&](RuxServerInfoOps& ops, CompRef* ref) {
    return ops.isAdministrator(ref, ctx, retval);
  });
}

Status shtcDelegClearRuxServerAppender(Component* component, CallCtx* ctx) {
  return logOps(component, ctx,
             [&](RuxServerLogOps& ops, CompRef* ref) { return ops.clearAppender(ref, ctx); });
}

Status shtcDelegGetRuxServerAppenderView(Component* component, CallCtx* ctx, RuxString* filter,
                                         RuxInterface** retval) {
  return logOps(component, ctx, [&](RuxServerLogOps& ops, CompRef* ref) {
    return ops.getAppenderView(ref, ctx, filter, retval);
  });
}

Status shtcDelegGetStreamLogCfg(Component* component, CallCtx* ctx, RuxArray** retval) {
  return logOps(component, ctx, [&](RuxServerLogOps& ops, CompRef* ref) {
    return ops.getStreamLogCfg(ref, ctx, retval);
  });
}

// Slot 32 describes `logCfg` with emptyWhenNull set. This entry adds no null check of its own and
// passes the array on as it receives it.
Status shtcDelegSetStreamLogCfg(Component* component, CallCtx* ctx, RuxArray* logCfg) {
  return logOps(component, ctx, [&](RuxServerLogOps& ops, CompRef* ref) {
    return ops.setStreamLogCfg(ref, ctx, logCfg);
  });
}

}  // namespace hq
