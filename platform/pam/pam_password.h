// Checks a user name and password through the system's pluggable authentication (PAM), for the
// remote-call logins that carry a password and for the identity service's logon.
#pragma once

#include <string>
#include <string_view>

#include "hq/status.h"

namespace hq {

struct PamSettings {
  std::string service = "srvhatch";  // the PAM service, a file of the configuration folder
  std::string confdir;               // empty: the system's /etc/pam.d; else a private folder
};

// HQ_OK when PAM authenticates `user` with `password` and the account is usable (authentication,
// then account management); HQ_E_LOGIN_REFUSED otherwise, with PAM's reason in *why for the log
// (never the password). A user name or password holding NUL is refused before PAM sees it, since
// PAM would read it cut short. Every copy of the password this side makes is wiped.
Status pamCheckPassword(const PamSettings& settings, const std::string& user,
                        std::string_view password, std::string* why);

}  // namespace hq
