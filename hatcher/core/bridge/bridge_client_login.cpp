// Who a Bridge client is: a request that carries a login name and a secret is logged on through
// the host's identity service (PAM), and only over an encrypted connection, since the secret
// crossed the network inside the request. A login name without a secret is a claim, never an
// identity.
#include "hatcher/core/bridge/bridge_protocol.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/text.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

void logRefused(HatcherState* state, const BridgeConversation* c, Status status) {
  const ListenerConnection* connection = c->connection;
  if (state->maskIdentities) {
    HQ_LOG_TEXT(state->logger, LOG_WARN, "A Bridge client's login was refused (0x%x).", status);
    return;
  }
  HQ_LOG_TEXT(state->logger, LOG_WARN, "The Bridge login of user %.*s from %.*s was refused (0x%x).",
              int(c->loginNameLength), c->loginName, int(connection->peerAddressLength),
              connection->peerAddress, status);
}

}  // namespace

Status shtcBridgeClientLogin(HatcherState* state, BridgeConversation* c) {
  if (!c->secret || !c->secret[0] || !c->loginName || c->loginNameLength <= 0) return HQ_OK;
  Status status = HQ_E_LOGIN_REFUSED;
  if (!c->connection->encrypted) {
    status = HQ_E_BRIDGE_CLEAR_CREDENTIAL;
  } else if (IdentityService* security = state->security) {
    const LogonRecord record{c->loginName, uint32_t(c->loginNameLength), c->secret, textLength(c->secret)};
    if (security->hqIdLogon(HQ_LOGON_PASSWORD, &record, 0, nullptr) == HQ_OK) {
      SecurityCredential* credential = nullptr;
      status = security->hqIdCallerCred(&credential, nullptr) == HQ_OK ? HQ_OK : HQ_E_LOGIN_REFUSED;
      security->hqIdRevert();
      if (status == HQ_OK) {
        c->credential = credential;
        c->identity = c->loginName;
        c->identityLength = c->loginNameLength;
        return HQ_OK;
      }
    }
  }
  logRefused(state, c, status);
  return status;
}

}  // namespace hq
