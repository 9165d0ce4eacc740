// The host a pooled server's client is sent to: one of the hosts of the server's definition that
// is this hatcher's, so that a hatcher known by several names sends the client by the name the
// definition gives the server's machine.
#pragma once

#include <string>

#include "hq/call_ctx.h"
#include "hq/rux_metadata.h"
#include "hq/status.h"

namespace hq {

struct HatcherState;
struct ServerDef;

// Reads the definition's ServerComponent through `objects` and the machines its machine groups
// (SoftwareTrees of TreeType MachineGroup) list: *host is the Name of the first machine that
// equals, without regard to case, one of the hatcher's host names. It stays empty when none does
// or the repository does not hold what is read. A begin that fails is the result.
Status oblsPooledHost(HatcherState* state, CallCtx* ctx, RuxMetadataObjects* objects,
                      const ServerDef* def, std::u16string* host);

}  // namespace hq
