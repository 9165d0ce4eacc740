// A subscription a peer made over a served connection on an outgoing interface of the component:
// the source holds the sink, and this record the runtime's use of it and of the component, until
// the peer's unadvise or the connection's end cancels it.
#pragma once

#include <memory>

#include "platform/rux/serving/component_object.h"
#include "platform/rux/transport/event_outbox.h"
#include "platform/rux/transport/remote_object.h"

namespace hq::rux {

// Asks the class to advise a sink of the connection's outbox on `eventIid` (an outgoing
// interface of the component): HQ_OK with *out, the class's refusal, HQ_E_RUX_COMPONENT_GONE once
// the component is no longer served.
Status subscribeRemote(const std::shared_ptr<ServedComponent>& component,
                       std::shared_ptr<transport::EventOutbox> outbox, const RuxUuid& eventIid,
                       uint32_t cookie, std::unique_ptr<transport::RemoteSubscription>* out);

}  // namespace hq::rux
