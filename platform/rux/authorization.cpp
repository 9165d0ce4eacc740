#include "platform/rux/authorization.h"

#include <algorithm>

#include "platform/rux/session.h"
#include "platform/rux/text_utf8.h"
#include "runtime/frame/module_frame.h"

namespace hq::rux {

namespace {

// Every session of this runtime is one of ours; a context without one asks for nobody.
const std::string* callerOf(RuxSession* session) {
  return session ? &static_cast<Session*>(session)->userNameUtf8() : nullptr;
}

bool referenceText(const RuxString* reference, std::string* out) {
  return reference && utf16ToUtf8(std::u16string_view(reference->text(), reference->units()), out);
}

}  // namespace

Status Authorization::authorizeCall(CallCtx*, uint8_t* isAdministrator, RuxSession* session) {
  if (!isAdministrator) return HQ_E_INVALID_ARG;
  const std::string* user = callerOf(session);
  *isAdministrator = user && policy_.current(hqKernel)->isAdministrator(*user) ? 1 : 0;
  return HQ_OK;
}

Status Authorization::checkPermission(CallCtx* ctx, uint32_t permission, RuxString** references,
                                      uint32_t* count) {
  if (!count || (*count && !references)) return HQ_E_INVALID_ARG;
  if (permission != RUX_PERM_READ_METADATA && permission != RUX_PERM_ADMINISTER)
    return HQ_E_INVALID_ARG;
  const std::string* user = callerOf(ctx ? ctx->session : nullptr);
  auto table = policy_.current(hqKernel);
  std::string text;
  auto granted = [&](RuxString* reference) {
    return user && referenceText(reference, &text) && table->isGranted(permission, *user, text);
  };
  RuxString** end = std::stable_partition(references, references + *count, granted);
  *count = static_cast<uint32_t>(end - references);
  return HQ_OK;
}

}  // namespace hq::rux
