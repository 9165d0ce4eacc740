/*
 * Decides whether a caller may list, administer or read the definition of a server. Each of the
 * three entry points first tries what can be settled locally, the administrator role and for
 * launched servers the process owner, and asks the session's authorization only when that grants
 * nothing. A refusal is HQ_OK with *granted false, while a nonzero status means the question could
 * not be answered, so callers must look at both.
 */
#include "hatcher/core/info/info_permission.h"

#include "hatcher/config/server_def.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/info/info_call.h"
#include "hatcher/core/server_reference.h"
#include "hatcher/launch/children/child_rec.h"
#include "hq/rux.h"
#include "runtime/frame/log.h"
#include "runtime/rux/runtime_lock_ops.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

void note(InfoCall& call, const char* text) {
  HQ_LOG_TEXT(call.state()->logger, LOG_DEBUG, "%hs", text);
}

// The owner is the account the server's process runs as, whatever name its launch was asked for.
bool isOwner(const CallCtx* ctx, const ChildRec* child) {
  uint64_t length = 0;
  const char16_t* owner = shtcChildOwner(child, &length);
  // Without a user name in the context or a known process owner nobody matches; case is ignored,
  // so ALICE owns what alice runs.
  return ctx->userName && owner && hqStrEqualNoCase16(ctx->userName, ctx->userNameLength, owner, length);
}

// Asks `permission` on the definition's metadata object; the string is made and freed under the
// runtime lock, the question asked without it.
Status askPermission(InfoCall& call, uint32_t permission, const ServerDef* def, bool* granted) {
  CallCtx* ctx = call.ctx();
  RuxAuthorization* authorization = ctx->session ? ctx->session->authorization() : nullptr;
  // This return and the next leave *granted untouched, which is why the callers set it to false
  // before asking.
  if (!authorization) return HQ_E_RUX_SESSION_UNAVAILABLE;
  RuxString* reference = nullptr;
  if (Status status = shtcServerReference(ctx, def, &reference)) return status;
  // One reference goes in, and the count that comes back decides: HQ_OK with a count of 0 is a
  // refusal, not an error.
  uint32_t count = 1;
  Status status = authorization->checkPermission(ctx, permission, &reference, &count);
  // Freed before the status is looked at, so a failed check does not leak the string.
  hqRuxFreeString(ctx, reference);
  *granted = status == HQ_OK && count != 0;
  return status;
}

bool current(const HatcherState* state, const ChildRec* child) {
  return child->configGeneration == state->generation.load();
}

Status administerPermission(InfoCall& call, const ChildRec* child, bool* granted) {
  Status status = askPermission(call, RUX_PERM_ADMINISTER, child->serverDef, granted);
  if (status == HQ_OK && !*granted) note(call, "Permission denied: Server Administrator");
  return status;
}

}  // namespace

Status shtcInfoMayListLaunched(InfoCall& call, const ChildRec* child, bool* granted) {
  *granted = true;
  if (call.administrator()) {
    note(call, "Permission granted: Hatcher Administrator");
    return HQ_OK;
  }
  if (isOwner(call.ctx(), child)) {
    note(call, "Permission granted: Server Process Owner");
    return HQ_OK;
  }
  *granted = false;
  // Leaves *granted false with HQ_OK, so a list walk skips this server and goes on to the next.
  if (!current(call.state(), child) || !child->serverDef || !child->serverDef->id) return HQ_OK;
  return administerPermission(call, child, granted);
}

Status shtcInfoMayAdminister(InfoCall& call, const ChildRec* child, bool* granted) {
  *granted = true;
  // The owner and administrator tests run in the opposite order to shtcInfoMayListLaunched; the
  // outcome is the same, but a caller who is both gets a different line in the log.
  if (isOwner(call.ctx(), child)) {
    note(call, "Permission granted: Server Process Owner");
    return HQ_OK;
  }
  if (call.administrator()) {
    note(call, "Permission granted: Hatcher Administrator");
    return HQ_OK;
  }
  *granted = false;
  HatcherState* state = call.state();
  // A lock that cannot be had at once counts as a refusal, not a failure, and nothing is held on
  // this return.
  if (state->configLock->hqLockAcquire(0, 0) != HQ_OK) {
    note(call, "Permission denied: Refresh");
    return HQ_OK;
  }
  Status status = HQ_OK;
  // The generation is compared before serverDef is read, so the definition of a child from another
  // generation is not touched. Every branch falls through to the release below.
  if (!state->config || !current(state, child)) note(call, "Permission denied: Refresh");
  else if (!child->serverDef || !child->serverDef->id) note(call, "Permission denied: No Metadata");
  else status = administerPermission(call, child, granted);
  state->configLock->hqLockRelease();
  return status;
}

Status shtcInfoMayReadDefinition(InfoCall& call, const ServerDef* def, bool* granted) {
  *granted = true;
  if (call.administrator()) {
    note(call, "Permission granted: Hatcher Administrator");
    return HQ_OK;
  }
  *granted = false;
  if (!def->id) {
    note(call, "Permission denied: No Metadata");
    return HQ_OK;
  }
  Status status = askPermission(call, RUX_PERM_READ_METADATA, def, granted);
  // A failed question is neither a grant nor a denial, so it is returned without a log line.
  if (status == HQ_OK)
    note(call, *granted ? "Permission granted: Server ReadMetadata"
                        : "Permission denied: Server ReadMetadata");
  return status;
}

}  // namespace hq
