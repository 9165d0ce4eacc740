/*
 * Settles the identity a launch runs under by trying sources in a fixed order, the first that
 * applies winning. The user text in the definition is shared by launches running at once, so it is
 * read and set here through atomic_ref; while it is set, it decides the call before the other
 * branches are reached.
 */
#include "hatcher/launch/services/obls_standard_user.h"

#include <atomic>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/launch/launch_client.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// The first launch as the session user keeps the user in the definition; launches running at
// once race for it, and the loser's copy goes.
const char16_t* keepSessionUser(ServerDef* def, CallCtx* ctx) {
  std::atomic_ref<char16_t*> kept(def->launchUser);
  if (char16_t* user = kept.load()) return user;
  if (!ctx->userName) return nullptr;
  char16_t* copy = poolTextCopy(def->pool, ctx->userName, ctx->userNameLength);
  if (!copy) return nullptr;
  char16_t* none = nullptr;
  if (kept.compare_exchange_strong(none, copy)) return copy;
  def->pool->hqPoolFree(copy);
  // The failed exchange wrote the winner's pointer into none, so both launches return the same
  // kept text.
  return none;
}

}  // namespace

Status oblsLaunchUser(ServerDef* def, CallCtx* ctx, LaunchClient* client, bool clientAllowed,
                      LaunchUser* out) {
  *out = LaunchUser{};
  std::atomic_ref<char16_t*> kept(def->launchUser);
  // A session user kept by an earlier launch also ends here, with fixedLogin false because
  // launchAsSessionUser is set.
  if (char16_t* user = kept.load()) {
    *out = LaunchUser{user, def->credential, false, !def->launchAsSessionUser};
    return HQ_OK;
  }
  if (def->launchAsSessionUser) {
    out->user = keepSessionUser(def, ctx);
    return out->user ? HQ_OK : HQ_E_NOMEM;
  }
  if (!clientAllowed || !client) return HQ_E_INVALID_ARG;
  LogicalServerDef* logical = def->logicalServer;
  if (logical && logical->clientLaunch == 2) {
    HatcherState* state = def->config->hatcher;
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, SHTC_MSG_USER_REFUSED, int(def->nameLength),
                     def->name, int(def->idLength), def->id);
    return SHTC_E_USER_REFUSED;
  }
  uint32_t length = 0;
  *out = LaunchUser{client->user(&length), client->credential(), true, false};
  return HQ_OK;
}

}  // namespace hq
