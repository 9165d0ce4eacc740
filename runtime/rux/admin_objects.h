// A cluster's registry of administration components ("ClusterAdminObjs"), kept in one place for
// everyone who enters it: the ClusterServer and ClusterSession components at their Init, callers
// of the balancer's adapter (registerComponent), and the cluster's teardown. An entry's key is the
// 8 bytes of the component's CompRef pointer, its value the CompRef, and it holds one use of the
// CompRef. An entry is taken out whole by exactly one of those who look for it (an unregistration,
// the component's own end, the teardown); the others find nothing and drop nothing.
#pragma once

#include <cstdint>

#include "hq/rux.h"

namespace hq {

class HostMap;

// Enters the component under `kind` with a use for the entry. A failed insert (the component is
// registered already) drops that use again and returns the insert's status.
Status hqAdminObjectAdd(HostMap* map, CallCtx* ctx, uint32_t kind, CompRef* ref);

// Takes the component's entry out and drops the use it held; nothing when it has none.
void hqAdminObjectRemove(HostMap* map, CallCtx* ctx, CompRef* ref);

// Ends every component still registered, whatever its kind, through its class object's
// terminate (one already ended takes it harmlessly), then drops the use its entry held.
void hqAdminObjectsEnd(HostMap* map, CallCtx* ctx);

}  // namespace hq
