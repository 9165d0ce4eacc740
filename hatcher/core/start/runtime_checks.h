// Two checks of the load about what the process runs on: the runtime's release, which FIPS
// encryption needs to be recent enough, and the login session srvhatch was started in, which a
// service under access security should not run in (a user's logout would end it, and it would
// act with that user's session).
#pragma once

#include <cstdint>

#include "hq/call_ctx.h"
#include "hq/status.h"

namespace hq {

struct HatcherConfig;
struct HatcherState;

// With FIPS encryption asked and a runtime of the context's session older than the first release
// that offers it: FIPS is turned off and that is said at INFO with the runtime's release.
void shtcFipsCheck(HatcherState* state, CallCtx* context);

// The login session the process runs in, 0 for none. Tests hand their own.
using ShtcLoginSessionSource = uint32_t (*)();

// The audit session of the process (/proc/self/sessionid), which login (PAM's loginuid) sets for
// everything a user starts and which stays unset for what the system starts: 0 when unset or
// unreadable.
uint32_t shtcProcessLoginSession();

// Inside a login session: WARN on the hatcher's logger, and unless the hosting program answers its
// question, the same text as an alert on the console. HQ_E_NOMEM when the alert's text cannot be
// made; a formatting failure is returned.
Status shtcSessionCheck(HatcherConfig* config, ShtcLoginSessionSource source);

}  // namespace hq
