// The methods of ClusterSession: each forwards to the session's SessionAdministration; Close ends
// the component once the call has returned.
#include <array>

#include "clss_interfaces.h"
#include "clusterclasses/class_refs.h"
#include "clusterclasses/class_shapes.h"
#include "clusterclasses/forwarding.h"
#include "hq/cluster_class_desc.h"

namespace hq {
namespace {
// Named apart from the other cluster class's methods, which share their names.
namespace session_methods {

namespace m = clusteradmin::method;
using Admin = clss::SessionAdministration_1_0;

// Null when the session does not offer SessionAdministration; clusterForward then answers
// HQ_E_NOT_SUPPORTED.
RuxInterface* administration(ClusterComponent* c) { return c->forwarding->administration; }

// Passing no information id makes interfaceOf return null at once, so record->information stays
// null and the methods here must not use it.
Status init(ClusterComponent* c, CallCtx* ctx, ArgCell* a) {
  return clusterBind(c, ctx, static_cast<const ClusterInitRecord*>(a[0].value.out),
                     CLUSTER_ADMIN_SESSION, &clusteradmin::kSessionAdministration, nullptr);
}

// Does not touch the member's interface, so it works even for a session that lacks
// SessionAdministration.
Status close(ClusterComponent* c, CallCtx*, ArgCell*) {
  clusterEndAfterCall(c);
  return HQ_OK;
}

template <uint16_t Index, Status (Admin::*Entry)(CallCtx*)>
Status plain(ClusterComponent* c, CallCtx* ctx, ArgCell*) {
  // EndSession also runs through here, so it only forwards: unlike ClusterServer's stop methods,
  // it neither forgets the map nor ends the component.
  return clusterForward<Admin>(ctx, administration(c), Index, {},
                               [&](Admin* itf) { return (itf->*Entry)(ctx); });
}

Status listCategories(ClusterComponent* c, CallCtx* ctx, ArgCell* a) {
  // Cleared up front so that a failure, such as a missing interface, leaves null in the caller's
  // output.
  auto** retval = static_cast<RuxArray**>(a[0].value.out);
  *retval = nullptr;
  std::array<RuxRemoteValue, 1> v;
  v[0].kind = RUX_ARG_ARRAY_OUT;
  Status status = clusterForward<Admin>(ctx, administration(c), m::kSessionListCategories, v,
                                        [&](Admin* itf) { return itf->ListCategories(ctx, retval); });
  // Testing the status first guards the asRemote call, because a null interface has already
  // produced a failure. An in-process session has written retval itself.
  if (status != HQ_OK || !administration(c)->asRemote()) return status;
  return clusterStringsOut(ctx, v[0], retval);
}

// The session's list is handed back as it is, as ClusterServer's UseCategory does.
Status useCategory(ClusterComponent* c, CallCtx* ctx, ArgCell* a) {
  RuxString* category = a[0].value.string;
  RuxString* filter = a[1].value.string;
  // Holds null unless the call succeeds; a caller that passed in a stale pointer gets null back
  // with HQ_E_NOT_SUPPORTED.
  auto** retval = static_cast<RuxInterface**>(a[2].value.out);
  *retval = nullptr;
  std::array<RuxRemoteValue, 3> v;
  // Null arguments are allowed and reach a remote session marked as null text.
  v[0] = clusterStringIn(category);
  v[1] = clusterStringIn(filter);
  v[2].kind = RUX_ARG_INTERFACE_OUT;
  Status status = clusterForward<Admin>(ctx, administration(c), m::kSessionUseCategory, v,
                                        [&](Admin* itf) {
                                          return itf->UseCategory(ctx, category, filter, retval);
                                        });
  // Only a remote call leaves its result in v[2]; in process the session has already stored the
  // list, and copying v[2] would overwrite it. No use is added, so the caller releases the one it
  // receives.
  if (status == HQ_OK && administration(c)->asRemote()) *retval = v[2].reference;
  return status;
}

// The order must match the methods of kClusterSessionClass, starting with init at slot 0, because
// the shape joins the two by position.
constexpr std::array<ClusterImplementation, 6> kImplementations = {
    init,
    close,
    plain<m::kEndSession, &Admin::EndSession>,
    plain<m::kSessionResetPerformanceCounters, &Admin::ResetPerformanceCounters>,
    listCategories,
    useCategory,
};

// Set by clusterSessionClassUse and read by the stubs at call time, so it has to be set before the
// first remote caller arrives.
ClusterClass* sessionClass = nullptr;

struct Hooks {
  static RuxClassSlots* slots() { return sessionClass; }
};

// Built from the class descriptor at compile time, so a change to the descriptor reaches the stubs
// without an edit here.
constexpr auto kStubs = RuxInvokeStubs<kClusterSessionClass, Hooks>::table();

}  // namespace session_methods
}  // namespace

const ClusterClassShape kClusterSessionShape = {&kClusterSessionClass, session_methods::kImplementations,
                                                session_methods::kStubs, clss::clssInProcessNew};

// Takes no ownership of the object, which must stay alive while stubs can still run.
void clusterSessionClassUse(ClusterClass* object) { session_methods::sessionClass = object; }

}  // namespace hq
