// Checks a user name and password through the system's pluggable authentication (PAM), for the
// remote-call logins that carry a password and for the identity service's logon.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hq/status.h"

namespace hq {

// The named values (UTF-16 text) a host sets before the runtime loads: the PAM service and, for a
// private configuration, the folder that holds it. Unset: PamSettings' defaults.
inline constexpr char16_t HQ_RUX_PAM_SERVICE[] = u"RUX.PAMSERVICE";
inline constexpr uint32_t HQ_RUX_PAM_SERVICE_LENGTH = 14;
inline constexpr char16_t HQ_RUX_PAM_CONFDIR[] = u"RUX.PAMCONFDIR";
inline constexpr uint32_t HQ_RUX_PAM_CONFDIR_LENGTH = 14;

struct PamSettings {
  std::string service = "srvhatch";  // the PAM service, a file of the configuration folder
  std::string confdir;               // empty: the system's /etc/pam.d; else a private folder
};

// HQ_OK when PAM authenticates `user` with `password` and the account is usable (authentication,
// then account management); HQ_E_LOGIN_REFUSED otherwise, with PAM's reason in *why for the log
// (never the password). A user name or password holding NUL is refused before PAM sees it, since
// PAM would read it cut short. Every copy of the password this side makes is wiped.
// The conversation runs on the module's pool of PAM threads (PamConversations), beside any
// other; HQ_E_LOGIN_BUSY when too many wait for it. A refusal returns after the failure delay
// PAM's modules asked for, waited out on the calling thread alone.
Status pamCheckPassword(const PamSettings& settings, const std::string& user,
                        std::string_view password, std::string* why);

}  // namespace hq
