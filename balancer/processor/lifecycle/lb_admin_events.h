// The pause counter of the local peer: the Server Hatcher component's LogEvents tell of an
// administrator pausing or continuing the server, and the peer's `availability` follows them, so
// that placement skips a paused peer.
#pragma once

#include <cstdint>
#include <string_view>

#include "hq/call_ctx.h"
#include "hq/status.h"

namespace hq {

class LbProcessor;
struct LbPeer;

// Subscribes the peer to the LogEvents of the processor's administration object; an earlier
// subscription of the peer ends first. The subscription is the peer's `adminSink` (an interface
// whose release ends it). HQ_E_INVALID_ARG without a peer; the status of the advise otherwise.
Status lbClusterRegisterAdminHandler(LbProcessor* processor, CallCtx* ctx, LbPeer* peer);

// Ends the peer's subscription (none: nothing happens); no event reaches the peer afterwards.
void lbClusterUnregisterAdminHandler(LbPeer* peer);

// One event for the peer: its name and the first text of its message. A pause ("PauseServer", or
// "Pause" when peers are trusted) raises `availability` by 1, a resume ("ContinueServer", or
// "Resume") lowers it by 1 but never below 0; the first text must contain "STOP". The new value,
// or -1 when the event is not one of these.
int64_t lbAdminEventHandler(LbPeer* peer, std::u16string_view event, std::u16string_view firstArgument);

}  // namespace hq
