// GetClientUserName: the user of the client whose request launched the server.
#include <cstring>

#include "hatcher/core/activity/launched_server_activity.h"
#include "hatcher/core/activity/lsa_prologue.h"
#include "hatcher/launch/children/child_rec.h"
#include "hq/rux.h"

namespace hq {

// A string the runtime cannot make is its status, not the call's failure.
Status shtcLsaGetClientUserName(Component* component, CallCtx* ctx, const RuxUuid* uniqueId, RuxString** out) {
  *out = nullptr;
  LsaCall call(component, ctx, uniqueId, "GetClientUserName", SHTC_LSA_GENERATION);
  if (!call.ok()) return call.answer();
  const ChildRec* child = call.child();
  uint32_t units = child->userName ? static_cast<uint32_t>(child->userNameLength) : 0;
  RuxString* name = nullptr;
  Status status = ctx->ctxOps->newString(ctx, 1, units, &name);
  if (status != HQ_OK) return status;
  if (units) std::memcpy(name->text(), child->userName, units * sizeof(char16_t));
  *out = name;
  return HQ_OK;
}

}  // namespace hq
