// The names of the local host and the lines that tell who the hatcher runs as.
#pragma once

#include "hq/rux.h"
#include "hq/status.h"
#include "hq/status_sink.h"

namespace hq {

struct HatcherState;

// Copies the local host names (the primary first) into the state's pool: those the session was
// given for this process, else (also without a session) the machine's.
Status shtcHostNamesCopy(HatcherState* state, StatusSink* sink, RuxSession* session = nullptr);

// Logs the host and its address (looked up by the host-name service), then the further names; a
// name that does not resolve is logged and is no failure.
Status shtcHostIdentityLog(HatcherState* state);

}  // namespace hq
