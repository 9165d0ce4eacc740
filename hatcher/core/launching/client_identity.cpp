// The metadata server that makes one-time launch credentials is reached through the runtime's
// metadata interface, which this runtime does not offer yet: with server access security on, the
// lookup fails as a call whose interface cannot be found.
#include "hatcher/core/launching/client_identity.h"

#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/call_failure.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/rux.h"

namespace hq {

Status shtcResolveClientIdentity(HatcherConfig* config, CallCtx* ctx, const char16_t*, uint64_t,
                                 RuxString** first, RuxString** second) {
  *first = nullptr;
  *second = nullptr;
  if (!config->hatcher->accessSecurity) return HQ_OK;
  return shtcFailCall(ctx, HQ_E_NOT_SUPPORTED);
}

}  // namespace hq
