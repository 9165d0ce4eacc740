/*
 * Answers two questions about a session's user from the table AccessPolicy holds: whether the user
 * is an administrator, and which references a permission covers. Both first resolve the caller to
 * a UTF-8 name; a caller without one is denied through the answer, not through an error status.
 */
#include "platform/rux/authorization.h"

#include <algorithm>

#include "platform/rux/text_utf8.h"
#include "runtime/frame/module_frame.h"

namespace hq::rux {

namespace {

// Asked through the session's interface, so sessions a transport makes are answered alike. A
// context without a session, or a name that is not text, is nobody.
bool callerOf(RuxSession* session, std::string* user) {
  if (!session) return false;
  uint32_t length = 0;
  const char16_t* name = session->userName(&length);
  return name && utf16ToUtf8(std::u16string_view(name, length), user);
}

bool referenceText(const RuxString* reference, std::string* out) {
  return reference && utf16ToUtf8(std::u16string_view(reference->text(), reference->units()), out);
}

}  // namespace

Status Authorization::authorizeCall(CallCtx*, uint8_t* isAdministrator, RuxSession* session) {
  if (!isAdministrator) return HQ_E_INVALID_ARG;
  std::string user;
  bool known = callerOf(session, &user);
  *isAdministrator = known && policy_.current(hqKernel)->isAdministrator(user) ? 1 : 0;
  return HQ_OK;
}

// *count is the number of references on entry and the number granted on return. Null references
// are accepted only with a zero count.
Status Authorization::checkPermission(CallCtx* ctx, uint32_t permission, RuxString** references,
                                      uint32_t* count) {
  if (!count || (*count && !references)) return HQ_E_INVALID_ARG;
  if (permission != RUX_PERM_READ_METADATA && permission != RUX_PERM_ADMINISTER)
    return HQ_E_INVALID_ARG;
  std::string user;
  bool known = callerOf(ctx ? ctx->session : nullptr, &user);
  // One table serves the whole list, so a reload meanwhile cannot mix two policies in one answer.
  auto table = policy_.current(hqKernel);
  std::string text;
  auto granted = [&](RuxString* reference) {
    return known && referenceText(reference, &text) && table->isGranted(permission, user, text);
  };
  // Reorders the caller's array without losing a pointer: if only B of A, B, C is refused, it
  // becomes A, C, B and the count 2.
  RuxString** end = std::stable_partition(references, references + *count, granted);
  *count = static_cast<uint32_t>(end - references);
  return HQ_OK;
}

}  // namespace hq::rux
