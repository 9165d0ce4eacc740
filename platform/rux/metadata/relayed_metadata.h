// The metadata interface of a peer hatcher, relayed over the remote-call connection to it: a child
// of a cluster whose peers trust each other asks its parent's metadata server through the parent
// (the parent serves the relay, platform/rux/serving/metadata_relay.h), so it needs no metadata
// server or login of its own.
#pragma once

#include "hq/rux_metadata.h"

namespace hq::rux {

// The metadata interface behind `relay`, a reference the peer handed out for a metadata
// interface identifier, with a use of its own for the caller (the relay's use stays the
// caller's). Its queries go to the peer, which asks its own metadata server in its own
// repository. HQ_E_INVALID_ARG for a reference that is not another process's.
Status relayedMetadataInterface(RuxInterface* relay, RuxMetadataInterface** out);

}  // namespace hq::rux
