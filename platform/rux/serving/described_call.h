// One remote call of a described method, on a component the caller holds: the call's values
// become argument cells, the class's invoke stub runs the slot, and the outputs (returned
// references exported) make the reply. A served component's interfaces and the references of
// runtime classes a method returned are called this way.
#pragma once

#include <memory>
#include <vector>

#include "hq/rux.h"
#include "platform/rux/serving/served_session.h"
#include "platform/rux/transport/remote_connection.h"

namespace hq::rux {

// The slot that descriptor `index` of row `row` runs for a remote caller, or -1 when it names
// none a remote caller may call.
int remoteSlot(const RuxClassDesc& cls, size_t row, uint16_t index);

// Runs `slot` (as remoteSlot found it) of the component behind `ref`, which the caller holds for
// the call, in `ctx` (bound to `session`). HQ_OK: *reply holds the answer; HQ_E_RUX_VALUE_KIND
// for arguments not as described, or the status of making their cells.
Status runDescribedCall(CallCtx* ctx, const std::shared_ptr<ServedSession>& session,
                        transport::RemoteConnection& connection, CompRef* ref, size_t row,
                        size_t slot, uint16_t index, const std::vector<wire::CallValue>& args,
                        wire::Reply* reply);

}  // namespace hq::rux
