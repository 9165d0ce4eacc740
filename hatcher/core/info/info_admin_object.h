// The administration objects the information methods hand out (a spawned server, a cluster):
// components of the runtime's classes, made by class id, initialised with the method's record and
// handed out as one interface.
#pragma once

#include "hq/call_ctx.h"
#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq {

struct RuxInterface;

// createByClsid, the new component's init with `record`, then its interface `iid` into *out.
// With `lent`, one use of that reference is added once the component is made, before its init:
// the component owns it from then on, also when its init fails.
// On success the creator's use of the new reference is dropped (the interface holds the
// component); when init or the query fails the component ends through its class object's final
// release and *out stays null. Every failure is the failing step's status, set as the call's
// result code, the call itself not failed.
Status shtcInfoHandOut(CallCtx* ctx, const RuxUuid& clsid, void* record, CompRef* lent,
                       const RuxUuid& iid, RuxInterface** out);

}  // namespace hq
