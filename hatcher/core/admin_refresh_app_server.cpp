// RefreshApplicationServer: one application server's definitions read again from the metadata
// server. Only a configuration read from a metadata server has application servers to refresh by
// name.
#include "hatcher/class/component.h"
#include "hatcher/core/admin_call.h"
#include "hatcher/core/config_load.h"
#include "hatcher/core/hatcher_administration.h"

namespace hq {

Status shtcRefreshApplicationServer(Component* component, CallCtx* ctx, RuxString*, uint8_t) {
  if (component->state->sourceKind != SHTC_SOURCE_METADATA) return SHTC_RC_NOT_METADATA_SOURCE;
  // The metadata source itself is not served yet, so there is nothing to read again.
  return shtcFailCall(ctx, HQ_E_NOT_SUPPORTED);
}

}  // namespace hq
