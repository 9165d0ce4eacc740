/*
 * Answers the slots of the administered class by forwarding them to the server services that the
 * call's context carries. invoke stores what run returns as the record's result; run reads the
 * inputs from the record's cells and gives the services the rooms where outputs go. The object
 * holds no state, so all a call needs comes with its record and context.
 */
#include "examples/hqserver/administered_class.h"

#include "hq/rux_server_services.h"

namespace hqserver {

namespace {

using namespace hq;

// Valid only for a cell that the method's description declares as an output. Inputs and outputs
// share one numbering: SessionList has its filter in cell 0 and its three arrays in cells 1 to 3.
RuxOutputRoom* room(CallRecord* record, size_t cell) {
  return static_cast<RuxOutputRoom*>(record->cells[cell].value.out);
}

Status run(size_t slot, CallRecord* r, CallCtx* ctx) {
  RuxServerServices* services = ctx->serverServices;
  // All three are needed whatever the slot, so the references below never bind to null.
  if (!services || !services->admin || !services->info || !services->sessions)
    return HQ_E_NOT_SUPPORTED;
  RuxServerAdminOps& admin = *services->admin;
  RuxServerInfoOps& info = *services->info;
  RuxServerSessionsOps& sessions = *services->sessions;
  CompRef* ref = r->compRef;
  const ArgCell* in = r->cells;
  // The slot numbers are positions in kMethods, so a method added there needs its place in the
  // Slot enum and a case here; without the case it ends as HQ_E_NOT_SUPPORTED.
  switch (slot) {
    case admindesc::kListClients:
      return admin.listClients(ref, ctx, 0, &room(r, 0)->array, &room(r, 1)->array,
                               &room(r, 2)->array);
    case admindesc::kResetPerformanceCounters: return admin.resetPerformanceCounters(ref, ctx, 0);
    case admindesc::kStopServer: return admin.stopServer(ref, ctx, 0);
    case admindesc::kDeferredStopServer: return admin.deferredStopServer(ref, ctx, 0);
    case admindesc::kPauseServer: return admin.pauseServer(ref, ctx, 0);
    case admindesc::kContinueServer: return admin.continueServer(ref, ctx, 0);
    case admindesc::kCacheFlush: return admin.cacheFlush(ref, ctx, 0);
    case admindesc::kListCategories: return info.listCategories(ref, ctx, &room(r, 0)->array);
    case admindesc::kUseCategory:
      return info.useCategory(ref, ctx, in[0].value.string, in[1].value.string, 1, 0,
                              &room(r, 2)->itf);
    case admindesc::kIsAdministrator: return info.isAdministrator(ref, ctx, &room(r, 0)->flag);
    case admindesc::kSessionList:
      return sessions.sessionList(ref, ctx, in[0].value.string, &room(r, 1)->array,
                                  &room(r, 2)->array, &room(r, 3)->array);
    case admindesc::kUseSession:
      return sessions.useSession(ref, ctx, &in[0].value.uuid, &room(r, 1)->itf);
    default: return HQ_E_NOT_SUPPORTED;
  }
}

}  // namespace

Status AdministeredClass::init(CompRef*, CallCtx*, void*) { return HQ_OK; }

Status AdministeredClass::classNew(CallCtx*, CompRef**) { return HQ_E_NOT_SUPPORTED; }

Status AdministeredClass::finalRelease(CallCtx*, CompRef*) { return HQ_OK; }

// Leaves the out pointer untouched, so only the status tells the caller that there is no
// interface.
Status AdministeredClass::queryInterface(CompRef*, CallCtx*, const RuxUuid*, RuxInterface**) {
  return HQ_E_RUX_NO_INTERFACE;
}

void AdministeredClass::invoke(size_t slot, CallRecord* record, CallCtx* ctx) {
  record->result = run(slot, record, ctx);
}

}  // namespace hqserver
