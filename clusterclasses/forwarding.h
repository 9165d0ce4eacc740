// What both cluster classes do for a component: its forwarding record, its entry in the cluster's
// "ClusterAdminObjs" map, and the calls it forwards to the member's interfaces, which are either
// references to another process (called by method-descriptor index) or in-process ones (called
// through the interface's abstract class, whose layout every class of the same interface row
// shares).
#pragma once

#include <cstdint>
#include <span>

#include "clusterclasses/cluster_component.h"
#include "hq/cluster_admin.h"
#include "hq/rux_remote.h"

namespace hq {

// A failure the class itself meets: posted at severity 4, kept as the call's result code,
// answered as the runtime says.
Status clusterFail(CallCtx* ctx, Status code);

// The component's forwarding record, from its pool (HQ_E_NOMEM when there is no memory).
Status clusterForwardNew(ClusterComponent* component, CallCtx* ctx);
// Leaves the map (when the component is still entered there), lets go of the member's
// interfaces and frees the record.
Status clusterForwardFree(ClusterComponent* component, CallCtx* ctx);

// Init: keeps the cluster, takes the member's `administration` (and `information`, when given)
// interfaces from the wrapped object (a missing one stays null) and enters the component in the
// cluster's map under `kind`, the entry holding one use of the reference.
Status clusterBind(ClusterComponent* component, CallCtx* ctx, const ClusterInitRecord* record,
                   uint32_t kind, const RuxUuid* administration, const RuxUuid* information);

// The stop methods: the component forgets the map, so its entry (and the entry's use) stays for
// the cluster's teardown.
void clusterForgetMap(ClusterComponent* component);

// Calls method `index` of a member's interface in another process; a failure becomes the call's
// error.
Status clusterRemoteCall(CallCtx* ctx, RuxRemoteInterface* remote, uint16_t index,
                         std::span<RuxRemoteValue> values);

// A string input of a remote call.
RuxRemoteValue clusterStringIn(const RuxString* text);

// Output conversions of a remote call's values.
Status clusterStringsOut(CallCtx* ctx, const RuxRemoteValue& value, RuxArray** out);
// Times (seconds since 1970 UTC) as a RUX_ARRAY_DATE_TIME array.
Status clusterTimesOut(CallCtx* ctx, const RuxRemoteValue& value, RuxArray** out);

// Forwards to a member interface: HQ_E_NOT_SUPPORTED (failed on the call) without it; else the
// remote call of `index` with `values`, or `local` with the in-process interface as `Itf`.
template <class Itf, class Local>
Status clusterForward(CallCtx* ctx, RuxInterface* itf, uint16_t index,
                      std::span<RuxRemoteValue> values, Local local) {
  if (!itf) return clusterFail(ctx, HQ_E_NOT_SUPPORTED);
  if (RuxRemoteInterface* remote = itf->asRemote())
    return clusterRemoteCall(ctx, remote, index, values);
  return local(static_cast<Itf*>(itf));
}

}  // namespace hq
