// The accounting of the calls launched servers make (the LaunchedServerActivity methods) on the
// calling session: each call is counted and time-stamped as it starts, refused while the session
// is in state 4 or 8, and its run time is added to the session's busy time in whole milliseconds
// when it ends. Calls of one session run at once on several threads: the figures are atomics.
#pragma once

#include "hq/call_ctx.h"
#include "hq/rux_session_activity.h"
#include "hq/status.h"

namespace hq {

// Counts the call and stamps `start` (kernel clock seconds). False refuses the call: the refusal
// is written on the session's logger, posted, kept in the context, and *answer is the runtime's
// answer for it.
bool shtcActivityBegin(CallCtx* ctx, double start, Status* answer);

// Adds the call's run time, cut to whole milliseconds, and stamps `end`.
void shtcActivityEnd(CallCtx* ctx, double start, double end);

// `seconds` rounded down to whole milliseconds (0 for none or less).
double shtcWholeMilliseconds(double seconds);

}  // namespace hq
