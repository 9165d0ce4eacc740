#include "platform/rux/serving/metadata_relay.h"

#include <string.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "hq/rux_metadata_class.h"
#include "platform/rux/process_identity.h"
#include "platform/rux/metadata/metadata_client.h"
#include "platform/rux/serving/described_call.h"
#include "platform/rux/text_utf8.h"

namespace hq::rux {
namespace {

// The caller of a local socket whose user the kernel named as this process's, or one whose login
// the system accepted for this process's account.
bool ownAccount(Session* session) {
  const RuxCaller caller = session->caller();
  if (caller.kind == RuxCallerKind::localSocket) return caller.uid == ::geteuid();
  if (caller.kind != RuxCallerKind::login) return false;
  uint32_t length = 0;
  const char16_t* user = session->userName(&length);
  std::u16string own;
  return user && utf8ToUtf16(effectiveUserName(), &own) && own == std::u16string_view(user, length);
}

// An administrator of this process (the access file's `admin`): the peers of a cluster log in to
// each other as one, and it may reconfigure this process anyway.
bool administers(ServedSession& served) {
  CallCtx ctx;
  served.bind(&ctx);
  RuxAuthorization* authorization = ctx.session ? ctx.session->authorization() : nullptr;
  uint8_t administrator = 0;
  const bool yes = authorization && authorization->authorizeCall(&ctx, &administrator, ctx.session) == HQ_OK &&
                   administrator;
  ctx.ctxOps->closeCtx(&ctx, ctx.ctxOps);
  return yes;
}

const std::optional<std::u16string>* textArg(const std::vector<wire::CallValue>& args, size_t at) {
  return at < args.size() ? std::get_if<std::optional<std::u16string>>(&args[at].data) : nullptr;
}

// A runtime string of the call holding `text` (null for a null text).
Status stringOf(CallCtx* ctx, const std::optional<std::u16string>& text, RuxString** out) {
  *out = nullptr;
  if (!text) return HQ_OK;
  Status status = ctx->ctxOps->newString(ctx, 1, static_cast<uint32_t>(text->size()), out);
  if (status == HQ_OK) text->copy((*out)->text(), text->size());
  return status;
}

class MetadataRelay final : public ServedObject {
 public:
  MetadataRelay(std::shared_ptr<ServedSession> session, size_t row, MetadataClient& client)
      : session_(std::move(session)), row_(row), client_(client) {}

  // GetMetadataObjects (repository, type, out answer, namespace, flags, options, out errorCount),
  // asked in this process's repository whatever the caller names; no other method.
  Status invoke(transport::RemoteConnection&, uint16_t index, const std::vector<wire::CallValue>& args,
                wire::Reply* reply) override {
    if (remoteSlot(kMetadataServerClass, row_, index) != kMetadataSlotGetObjects) return HQ_E_RUX_NO_METHOD;
    const auto* type = textArg(args, 1);
    const auto* nameSpace = textArg(args, 3);
    const auto* options = textArg(args, 5);
    const auto* flags = args.size() > 4 ? std::get_if<int32_t>(&args[4].data) : nullptr;
    if (!type || !nameSpace || !options || !flags) return HQ_E_RUX_VALUE_KIND;
    CallCtx ctx;
    session_->bind(&ctx);
    reply->status = query(&ctx, *type, *nameSpace, static_cast<uint32_t>(*flags), *options, reply);
    ctx.ctxOps->closeCtx(&ctx, ctx.ctxOps);
    return HQ_OK;
  }
  std::shared_ptr<transport::RemoteObject> query(const RuxUuid& iid) override {
    return metadataRelayFor(session_, iid, client_);
  }
  Status reference(CallCtx*, RuxInterface** out) override {
    *out = nullptr;
    return HQ_E_NOT_SUPPORTED;
  }

 private:
  Status query(CallCtx* ctx, const std::optional<std::u16string>& typeText,
               const std::optional<std::u16string>& nameSpaceText, uint32_t flags,
               const std::optional<std::u16string>& optionsText, wire::Reply* reply) {
    RuxMetadataInterface* metadata = nullptr;
    if (Status status = client_.interfaceFor(&kLbMetadataIid, &metadata)) return status;
    uint32_t length = 0;
    const char16_t* own = client_.repository(&length);
    RuxString *repository = nullptr, *type = nullptr, *nameSpace = nullptr, *options = nullptr, *answer = nullptr;
    Status status = stringOf(ctx, std::u16string(own ? own : u"", length), &repository);
    if (status == HQ_OK) status = stringOf(ctx, typeText, &type);
    if (status == HQ_OK) status = stringOf(ctx, nameSpaceText, &nameSpace);
    if (status == HQ_OK) status = stringOf(ctx, optionsText, &options);
    int32_t errorCount = 0;
    if (status == HQ_OK)
      status = metadata->getMetadataObjects(ctx, repository, type, &answer, nameSpace, flags, options, &errorCount);
    if (status == HQ_OK) {
      reply->outputs.push_back({RUX_ARG_STRING_OUT, answer ? std::optional(std::u16string(answer->text(), answer->units()))
                                                           : std::optional<std::u16string>()});
      reply->outputs.push_back({RUX_ARG_I32_OUT, errorCount});
    }
    // The answer may hold a login's password: its runtime copy is wiped before it goes.
    if (answer) explicit_bzero(answer->text(), answer->units() * sizeof(char16_t));
    for (RuxString* text : {repository, type, nameSpace, options, answer})
      if (text) ctx->ctxOps->freeString(ctx, 1, text);
    metadata->release(ctx, 0);
    return status;
  }

  std::shared_ptr<ServedSession> session_;
  size_t row_;
  MetadataClient& client_;
};

}  // namespace

std::shared_ptr<ServedObject> metadataRelayFor(const std::shared_ptr<ServedSession>& session, const RuxUuid& iid,
                                               MetadataClient& client) {
  int row = ruxRowOf(kMetadataServerClass, iid);
  if (row < 0 || !session || !session->session()) return nullptr;
  if (!ownAccount(session->session()) && !administers(*session)) return nullptr;
  return std::make_shared<MetadataRelay>(session, static_cast<size_t>(row), client);
}

}  // namespace hq::rux
