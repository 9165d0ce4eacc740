/*
 * Serves a caller's metadata requests by forwarding them through the shared link and turning the
 * answers into runtime strings of the caller's context. The requests follow one path: check the
 * arguments, null the out parameters, call, check the method's own status, then check the number
 * and types of the outputs before using them. The two credential methods also wipe the secrets
 * they received once these are copied out, and return both strings or neither. The object counts
 * its uses and deletes itself with the last release.
 */
#include "platform/rux/metadata/metadata_interface.h"

#include <string.h>

#include <algorithm>
#include <new>
#include <optional>

#include "hq/call_ctx.h"
#include "hq/rux.h"
#include "platform/rux/metadata/object_read.h"
#include "platform/rux/wipe_text.h"

namespace hq::rux {
namespace {

// A null string becomes an empty text, so the result always holds a value and may be dereferenced.
std::optional<std::u16string> textOf(const RuxString* string) {
  if (!string) return std::u16string();
  return std::u16string(string->text(), string->units());
}

// The answer as a runtime string of the caller's context.
Status answerString(CallCtx* ctx, const std::u16string& text, RuxString** out) {
  // Keeps the byte size with a terminator within 32 bits: 2147483646 units plus one, at two bytes,
  // make 4294967294.
  if (text.size() > UINT32_MAX / 2 - 1) return HQ_E_NOMEM;
  // Strings made here belong to mode 1 and must be freed with the same mode.
  Status status = ctx->ctxOps->newString(ctx, 1, static_cast<uint32_t>(text.size()), out);
  if (status == HQ_OK) std::copy(text.begin(), text.end(), (*out)->text());
  return status;
}

// A value inside a double-quoted XML attribute.
std::u16string escaped(std::u16string_view text) {
  // Works unit by unit on the input, so the ampersands it adds are not escaped again: A&B becomes
  // A&amp;B.
  std::u16string out;
  for (char16_t unit : text) {
    switch (unit) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      default: out += unit;
    }
  }
  return out;
}

}  // namespace

Status MetadataInterfaceUse::addRef(CallCtx*, uint32_t* count) {
  // Relaxed order is enough, since the caller already holds a use that keeps the object alive.
  uint32_t now = uses_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (count) *count = now;
  return HQ_OK;
}

Status MetadataInterfaceUse::release(CallCtx*, uint32_t) {
  // Acquire-release order makes what other threads did with the object complete before the delete.
  // No member may be touched after it.
  if (uses_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  return HQ_OK;
}

Status MetadataInterfaceUse::getMetadataObjects(CallCtx* ctx, const RuxString* repository,
                                                const RuxString* type, RuxString** answer,
                                                const RuxString* nameSpace, uint32_t flags,
                                                const RuxString* options, int32_t* returnCode) {
  // The name space may be null and is then sent as an empty text.
  if (!ctx || !ctx->ctxOps || !answer || !returnCode || !repository || !type || !options)
    return HQ_E_INVALID_ARG;
  *answer = nullptr;
  *returnCode = 0;
  std::vector<wire::WireData> inputs{textOf(repository), textOf(type), textOf(nameSpace),
                                     static_cast<int32_t>(flags), textOf(options)};
  transport::ProxyResult result;
  if (Status status = link_->call("GetMetadataObjects", std::move(inputs), &result); status != HQ_OK)
    return status;
  // The link's status says whether an answer came; this one is the method's own verdict.
  if (result.status != HQ_OK) return result.status;
  if (result.outputs.size() != 2) return HQ_E_METADATA_ANSWER;
  const auto* text = std::get_if<std::optional<std::u16string>>(&result.outputs[0].value.data);
  const auto* errors = std::get_if<int32_t>(&result.outputs[1].value.data);
  if (!text || !errors) return HQ_E_METADATA_ANSWER;
  *returnCode = *errors;
  // An error reported by the server is not a failed call: the caller gets HQ_OK, a null answer and
  // the code in *returnCode, so it must look at both.
  if (*errors != 0) return HQ_OK;
  if (!*text) return HQ_E_METADATA_ANSWER;
  return answerString(ctx, **text, answer);
}

}  // namespace hq::rux

namespace hq::rux {

Status MetadataInterfaceUse::lookupCredential(CallCtx* ctx, const RuxString* login,
                                              RuxString** user, RuxString** password) {
  if (!ctx || !ctx->ctxOps || !user || !password) return HQ_E_INVALID_ARG;
  *user = nullptr;
  *password = nullptr;
  // A null login turns into an empty name, which is refused below.
  std::u16string name = *textOf(login);
  // The search quotes the name with single quotes, which it cannot hold.
  if (name.empty() || name.find(u'\'') != std::u16string::npos) return HQ_E_INVALID_ARG;
  // The quoted name is built first and the whole search then escaped as an attribute value: for
  // A&B the attribute holds *[@Name='A&amp;B'].
  std::u16string options = u"<XMLSelect search=\"" + escaped(u"*[@Name='" + name + u"']") +
                           u"\"/><Templates><Login Name=\"\" UserID=\"\" Password=\"\"/></Templates>";
  std::vector<wire::WireData> inputs{std::optional(repository_), std::optional(std::u16string(u"Login")),
                                     std::optional(std::u16string()),
                                     static_cast<int32_t>(HQ_METADATA_QUERY_FLAGS), std::optional(options)};
  transport::ProxyResult result;
  if (Status status = link_->call("GetMetadataObjects", std::move(inputs), &result); status != HQ_OK)
    return status;
  if (result.status != HQ_OK) return result.status;
  if (result.outputs.size() != 2) return HQ_E_METADATA_ANSWER;
  auto* text = std::get_if<std::optional<std::u16string>>(&result.outputs[0].value.data);
  const auto* errors = std::get_if<int32_t>(&result.outputs[1].value.data);
  if (!text || !errors) return HQ_E_METADATA_ANSWER;
  // An error code, a null text and an empty list all count as not found; the server's code itself
  // is not passed on.
  if (*errors != 0 || !*text || **text == u"<Objects/>") {
    if (*text) wipeText(**text);
    return HQ_E_METADATA_NOT_FOUND;
  }
  ObjectRead read;
  std::string why;
  // The objects hold their own copies of the attributes, so the raw answer can be wiped straight
  // after parsing.
  Status status = readObjectAnswer(**text, &read, &why);
  wipeText(**text);
  // The first Login of that name (a repository keeps names unique; a second is not looked at).
  const ReadObject* found = nullptr;
  for (const ReadObject& object : read.objects) {
    const std::u16string* objectName = object.attribute(u"Name");
    // The type and exact name are compared again, so another object in the answer cannot supply
    // the credential.
    if (!found && object.type == u"Login" && objectName && *objectName == name) found = &object;
  }
  if (status == HQ_OK && !found) status = HQ_E_METADATA_NOT_FOUND;
  const std::u16string* userId = found ? found->attribute(u"UserID") : nullptr;
  const std::u16string* secret = found ? found->attribute(u"Password") : nullptr;
  // A missing attribute gives an empty string, not a failure.
  if (status == HQ_OK) status = answerString(ctx, userId ? *userId : std::u16string(), user);
  if (status == HQ_OK) status = answerString(ctx, secret ? *secret : std::u16string(), password);
  // Must follow the copies above, because userId and secret point into these attributes. It runs
  // on failure too.
  for (ReadObject& object : read.objects)
    for (auto& [key, value] : object.attributes) wipeText(value);
  // When the password string could not be made, the user string is taken back so that the caller
  // owns nothing after a failure.
  if (status != HQ_OK && *user) {
    ctx->ctxOps->freeString(ctx, 1, *user);
    *user = nullptr;
  }
  return status;
}

}  // namespace hq::rux

namespace hq::rux {

Status MetadataInterfaceUse::oneTimeCredential(CallCtx* ctx, const RuxString* user,
                                               RuxString** loginUser, RuxString** password) {
  if (!ctx || !ctx->ctxOps || !loginUser || !password) return HQ_E_INVALID_ARG;
  *loginUser = nullptr;
  *password = nullptr;
  std::vector<wire::WireData> inputs{std::optional(repository_), textOf(user)};
  transport::ProxyResult result;
  if (Status status = link_->call("IssueOneTimeLogin", std::move(inputs), &result); status != HQ_OK)
    return status;
  if (result.status != HQ_OK) return result.status;
  // Yields null unless there are exactly two outputs of the text type, which keeps the index in
  // range.
  auto text = [&](size_t i) {
    return result.outputs.size() == 2
               ? std::get_if<std::optional<std::u16string>>(&result.outputs[i].value.data)
               : nullptr;
  };
  auto* userText = text(0);
  auto* secret = text(1);
  // Both texts must be present; an empty one is accepted.
  Status status = userText && *userText && secret && *secret ? HQ_OK : HQ_E_METADATA_ANSWER;
  if (status == HQ_OK) status = answerString(ctx, **userText, loginUser);
  if (status == HQ_OK) status = answerString(ctx, **secret, password);
  // Wiped after the copy, and also when the user text was missing or a string could not be made.
  if (secret && *secret) wipeText(**secret);
  if (status != HQ_OK && *loginUser) {
    ctx->ctxOps->freeString(ctx, 1, *loginUser);
    *loginUser = nullptr;
  }
  return status;
}

}  // namespace hq::rux
