// The launch credentials are a one-time login the metadata server makes for the user: the
// launched server (or a redirected client) opens one session with it as that user, so no
// password of the user's own is ever handed on.
#include "hatcher/core/launching/client_identity.h"

#include <algorithm>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/call_failure.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/rux.h"
#include "hq/text.h"
#include "runtime/frame/log.h"
#include "runtime/rux/runtime_lock_ops.h"

namespace hq {

Status shtcResolveClientIdentity(HatcherConfig* config, CallCtx* ctx, const char16_t* user, uint64_t,
                                 RuxString** first, RuxString** second) {
  *first = nullptr;
  *second = nullptr;
  HatcherState* state = config->hatcher;
  if (!state->accessSecurity) return HQ_OK;
  RuxMetadataInterface* metadata = nullptr;
  Status status = ctx->ctxOps->metadataInterface(ctx, &kRuxMetadataIid, &metadata, 0);
  if (status != HQ_OK || !metadata) return shtcFailCall(ctx, status != HQ_OK ? status : HQ_E_NOT_SUPPORTED);
  const uint32_t units = user ? textLength(user) : 0;
  RuxString* asked = nullptr;
  status = hqRuxNewString(ctx, units, &asked);
  if (status != HQ_OK) {
    metadata->release(ctx, 0);
    return shtcFailCall(ctx, status);
  }
  std::copy(user, user + units, asked->text());
  if (metadata->oneTimeCredential(ctx, asked, first, second) != HQ_OK) {
    HQ_LOG_MSG(state->logger, LOG_WARN, SHTC_MSG_MAIN_108, int(units), user ? user : u"");
    *first = *second = nullptr;
  }
  hqRuxFreeString(ctx, asked);
  metadata->release(ctx, 0);
  return HQ_OK;
}

}  // namespace hq
