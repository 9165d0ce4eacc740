// The start's host-name update: the metadata server is told which host the hatcher and one of
// a logical server's servers run on now.
#pragma once

#include "hq/call_ctx.h"
#include "hq/status.h"

namespace hq {

struct HatcherState;

// When the hosting program asked for it ("LOGICAL" or "LOGICAL/SERVER"): among the servers the
// logical server uses, the first that this hatcher (by name, without regard to case) runs and, when
// a server name was given, of that name, gets the primary host name as its HostName, and so does
// this hatcher; both in one update, put in place only when both were set. Failures are logged at
// ERROR; 0x80bfc253 without the hatcher's name or a metadata source, 0x80bfc254 when the logical
// server is not found, 0x80bfc255 when its servers cannot be read, 0x80bfc256 when none matches.
Status shtcHostNameUpdate(HatcherState* state, CallCtx* context);

}  // namespace hq
