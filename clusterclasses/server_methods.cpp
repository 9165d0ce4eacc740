// The methods of ClusterServer: each forwards to the member's ServerAdministration or
// ServerInformation; Close and the stop methods end the component once the call has returned.
#include "clusterclasses/class_shapes.h"

#include <array>

#include "clsr_interfaces.h"
#include "clusterclasses/class_refs.h"
#include "clusterclasses/forwarding.h"
#include "hq/cluster_class_desc.h"

namespace hq {
namespace {
// Named apart from the other cluster class's methods, which share their names.
namespace server_methods {

namespace m = clusteradmin::method;
using Admin = clsr::ServerAdministration_1_0;
using Info = clsr::ServerInformation_1_0;

// Valid only while the component has its record, between clusterForwardNew and clusterForwardFree.
ForwardingRecord& record(ClusterComponent* c) { return *c->forwarding; }

// The first cell carries a pointer to the init record; clusterBind answers a null one with
// HQ_E_INVALID_ARG.
Status init(ClusterComponent* c, CallCtx* ctx, ArgCell* a) {
  return clusterBind(c, ctx, static_cast<const ClusterInitRecord*>(a[0].value.out),
                     CLUSTER_ADMIN_SERVER, &clusteradmin::kServerAdministration,
                     &clusteradmin::kServerInformation);
}

// Unlike stop, this leaves the map pointer in the record, so clusterForwardFree takes the
// component's entry out of the map.
Status close(ClusterComponent* c, CallCtx*, ArgCell*) {
  clusterEndAfterCall(c);
  return HQ_OK;
}

// Fills the outputs in one of two ways: a member in this process writes straight through the three
// pointers, while a remote one fills v, which is converted afterwards.
Status listClients(ClusterComponent* c, CallCtx* ctx, ArgCell* a) {
  auto** clients = static_cast<RuxArray**>(a[0].value.out);
  auto** hosts = static_cast<RuxArray**>(a[1].value.out);
  auto** times = static_cast<RuxArray**>(a[2].value.out);
  std::array<RuxRemoteValue, 3> v;
  // The order of the values follows the parameters: client names, host names, times.
  v[0].kind = v[1].kind = v[2].kind = RUX_ARG_ARRAY_OUT;
  Status status = clusterForward<Admin>(ctx, record(c).administration, m::kListClients, v,
                                        [&](Admin* itf) {
                                          return itf->ListClients(ctx, clients, hosts, times);
                                        });
  // The status has to be tested first. With no administration interface clusterForward has already
  // failed, so asRemote is not reached through a null pointer. An in-process success is complete
  // here, and converting the unused v would overwrite its arrays.
  if (status != HQ_OK || !record(c).administration->asRemote()) return status;
  // Each conversion runs only when the one before it succeeded, and the first failure becomes the
  // answer.
  if ((status = clusterStringsOut(ctx, v[0], clients)) == HQ_OK &&
      (status = clusterStringsOut(ctx, v[1], hosts)) == HQ_OK)
    status = clusterTimesOut(ctx, v[2], times);
  return status;
}

// A ServerAdministration method without parameters.
template <uint16_t Index, Status (Admin::*Entry)(CallCtx*)>
Status plain(ClusterComponent* c, CallCtx* ctx, ArgCell*) {
  // Index selects the method in a remote member and Entry the one in process. Both must name the
  // same method, since the compiler accepts a mismatched pair.
  return clusterForward<Admin>(ctx, record(c).administration, Index, {},
                               [&](Admin* itf) { return (itf->*Entry)(ctx); });
}

// The member's status is the answer; the component ends either way, its entry in the map left
// for the cluster's teardown.
template <uint16_t Index, Status (Admin::*Entry)(CallCtx*)>
Status stop(ClusterComponent* c, CallCtx* ctx, ArgCell* a) {
  Status status = plain<Index, Entry>(c, ctx, a);
  // Has to happen before the component is torn down, as clusterForwardFree would otherwise remove
  // the entry. The member's status does not matter: a failed StopServer also gets here.
  clusterForgetMap(c);
  clusterEndAfterCall(c);
  return status;
}

Status listCategories(ClusterComponent* c, CallCtx* ctx, ArgCell* a) {
  auto** retval = static_cast<RuxArray**>(a[0].value.out);
  std::array<RuxRemoteValue, 1> v;
  v[0].kind = RUX_ARG_ARRAY_OUT;
  Status status = clusterForward<Info>(ctx, record(c).information, m::kListCategories, v,
                                       [&](Info* itf) { return itf->ListCategories(ctx, retval); });
  // As in listClients, a failure or an in-process answer leaves nothing to convert.
  if (status != HQ_OK || !record(c).information->asRemote()) return status;
  return clusterStringsOut(ctx, v[0], retval);
}

// The member's list is handed back as it is: it is already a FilteredList of the member's own
// items, and the runtime's FilteredList lists only this process's statistics.
Status useCategory(ClusterComponent* c, CallCtx* ctx, ArgCell* a) {
  RuxString* category = a[0].value.string;
  RuxString* filter = a[1].value.string;
  // The output is cleared before anything can fail, so a failed call hands back null and not the
  // caller's old pointer.
  auto** retval = static_cast<RuxInterface**>(a[2].value.out);
  *retval = nullptr;
  std::array<RuxRemoteValue, 3> v;
  // A null category or filter is passed on as null text, distinct from an empty string.
  v[0] = clusterStringIn(category);
  v[1] = clusterStringIn(filter);
  v[2].kind = RUX_ARG_INTERFACE_OUT;
  Status status = clusterForward<Info>(ctx, record(c).information, m::kUseCategory, v,
                                       [&](Info* itf) {
                                         return itf->UseCategory(ctx, category, filter, retval);
                                       });
  // The reference moves to the caller without an added use, and the caller releases it.
  if (status == HQ_OK && record(c).information->asRemote()) *retval = v[2].reference;
  return status;
}

Status isAdministrator(ClusterComponent* c, CallCtx* ctx, ArgCell* a) {
  auto* retval = static_cast<uint8_t*>(a[0].value.out);
  std::array<RuxRemoteValue, 1> v;
  v[0].kind = RUX_ARG_BOOL_OUT;
  Status status = clusterForward<Info>(ctx, record(c).information, m::kIsAdministrator, v,
                                       [&](Info* itf) { return itf->IsAdministrator(ctx, retval); });
  // The flag is copied only after a remote success: if the caller's byte was 7 and the remote call
  // fails, it stays 7.
  if (status == HQ_OK && record(c).information->asRemote()) *retval = v[0].flag;
  return status;
}

// The shape pairs this table with kClusterServerClass, so the order must follow that descriptor's
// methods, with init at slot 0. Too many entries fail to compile, but a missing one compiles and
// leaves the last slot empty.
constexpr std::array<ClusterImplementation, 12> kImplementations = {
    init,
    close,
    listClients,
    plain<m::kResetPerformanceCounters, &Admin::ResetPerformanceCounters>,
    stop<m::kStopServer, &Admin::StopServer>,
    stop<m::kDeferredStopServer, &Admin::DeferredStopServer>,
    plain<m::kPauseServer, &Admin::PauseServer>,
    plain<m::kContinueServer, &Admin::ContinueServer>,
    plain<m::kCacheFlush, &Admin::CacheFlush>,
    listCategories,
    useCategory,
    isAdministrator,
};

// Null until clusterServerClassUse has run, which must come before a call through the invoke
// stubs.
ClusterClass* serverClass = nullptr;

// Lets the stubs fetch the class object when they run, so their table can be a compile-time
// constant although the object is made later.
struct Hooks {
  static RuxClassSlots* slots() { return serverClass; }
};

constexpr auto kStubs = RuxInvokeStubs<kClusterServerClass, Hooks>::table();

}  // namespace server_methods
}  // namespace

const ClusterClassShape kClusterServerShape = {&kClusterServerClass, server_methods::kImplementations,
                                               server_methods::kStubs, clsr::clsrInProcessNew};

// Keeps just the pointer, so the object has to outlive the calls made through the stubs.
void clusterServerClassUse(ClusterClass* object) { server_methods::serverClass = object; }

}  // namespace hq
