// The access check before a Bridge client is given a server of a logical server that uses server
// access security. The call context of a Bridge entry belongs to the listener, whose session is
// the hatcher's own user; the permission is therefore asked for the client who made the request,
// by its authenticated identity. A login name the client only claimed is nobody's: it is granted
// nothing.
#include <string>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/bridge/bridge_entry.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/server_reference.h"
#include "hq/rux.h"
#include "runtime/frame/log.h"
#include "runtime/rux/runtime_lock_ops.h"

namespace hq {
namespace {

// The context's session as the authorization sees it, naming the client instead. It lives on
// the checking thread's stack for the one call.
class ClientSession final : public RuxSession {
 public:
  ClientSession(RuxSession* session, const char16_t* identity, uint32_t length)
      : session_(session), identity_(identity), length_(length) {}
  void addRef() override {}
  void release() override {}
  RuxAuthorization* authorization() override { return session_->authorization(); }
  const char16_t* userName(uint32_t* length) override {
    *length = identity_ ? length_ : 0;
    return identity_;
  }

 private:
  RuxSession* session_;
  const char16_t* identity_;
  uint32_t length_;
};

Status askGranted(CallCtx* ctx, const BridgeConversation* conversation, const ServerDef* server,
                  bool* granted) {
  RuxAuthorization* authorization = ctx->session ? ctx->session->authorization() : nullptr;
  if (!authorization) return HQ_E_RUX_SESSION_UNAVAILABLE;
  RuxString* reference = nullptr;
  if (Status status = shtcServerReference(ctx, server, &reference)) {
    ctx->resultCode = status;
    return ctx->callStatus->failCallStatus(ctx, status);
  }
  ClientSession client(ctx->session, conversation->identity,
                       static_cast<uint32_t>(conversation->identityLength));
  CallCtx asked = *ctx;
  asked.session = &client;
  asked.userName = client.userName(&asked.userNameLength);
  uint32_t count = 1;  // granted until the authorization says otherwise
  Status status = authorization->checkPermission(&asked, RUX_PERM_READ_METADATA, &reference, &count);
  hqRuxFreeString(ctx, reference);
  *granted = count != 0;
  return status;
}

void logRefused(HatcherState* state, const BridgeConversation* conversation, const ServerDef* server) {
  const char16_t* user = conversation->identity ? conversation->identity : conversation->loginName;
  const int length = conversation->identity ? conversation->identityLength
                     : user                 ? static_cast<int>(std::char_traits<char16_t>::length(user))
                                            : 0;
  const std::u16string name(server->name ? server->name : u"", server->nameLength);
  const std::u16string id(server->id ? server->id : u"", server->idLength);
  // The refusal is logged once, with the client's address, by the listener that answers it.
  HQ_LOG_MSG_ERROR(state->logger, LOG_DEBUG, SHTC_MSG_BRIDGE_514, length, user ? user : u"", name.c_str(),
                   id.c_str());
}

}  // namespace

Status shtcBridgeAccessCheck(HatcherState* state, BridgeConversation* conversation, CallCtx* ctx,
                             ServerDef* server) {
  LogicalServerDef* logical = server->logicalServer;
  if (!logical || !logical->usesServerAccessSecurity) return HQ_OK;
  bool granted = false;
  if (Status status = askGranted(ctx, conversation, server, &granted)) return status;
  if (granted) return HQ_OK;
  logRefused(state, conversation, server);
  logical->unauthorizedAccesses.value.fetch_add(1);
  return HQ_E_BRIDGE_05D;
}

}  // namespace hq
