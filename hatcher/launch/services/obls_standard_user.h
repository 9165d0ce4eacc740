// Who a standard launch runs as.
#pragma once

#include "hq/call_ctx.h"
#include "hq/status.h"

namespace hq {

class LaunchClient;
class SecurityCredential;
struct ServerDef;

struct LaunchUser {
  const char16_t* user;
  SecurityCredential* credential;
  bool clientIdentity;  // the client's own user and credential
  bool fixedLogin;      // the definition's own login: without a credential, a root hatcher
                        // launches as the account it names
};

// In order: the definition's run-as user and credential; the session user of a definition that
// launches as its session user (kept from the first launch on); the client's user and credential
// when the mode allows it (refused with SHTC_E_USER_REFUSED when the logical server does not).
// HQ_E_INVALID_ARG when none applies.
Status oblsLaunchUser(ServerDef* def, CallCtx* ctx, LaunchClient* client, bool clientAllowed,
                      LaunchUser* out);

}  // namespace hq
