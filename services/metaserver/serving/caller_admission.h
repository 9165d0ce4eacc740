// Who opens a session with the metadata server: on the local socket the peer process's user
// (SO_PEERCRED), over TLS the user whose password PAM accepts, or whose one-time login (made by
// IssueOneTimeLogin) is given, which that opening uses up and which opens a session of its
// repository only. Password logins are judged per peer address as srvhatch judges its remote
// logins (runtime/login/throttled_logins.h): a few at once, later and later after wrong
// passwords, the first refusal of a period logged with its user and the rest summarised. A
// session is opened only for the metadata server's class and for a caller the access file lets
// read at least one repository served; refusals are logged at WARN with the peer (and the user,
// cut and escaped), never the password.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "hq/status.h"
#include "platform/rux/transport/session_opening.h"
#include "platform/rux/wire/frame_bodies.h"
#include "runtime/login/throttled_logins.h"
#include "services/metaserver/serving/caller_access.h"
#include "services/metaserver/serving/one_time_logins.h"
#include "services/metaserver/serving/repository_set.h"
#include "services/metaserver/serving/server_log.h"

namespace hq::meta {

// HQ_OK when `password` is the password of `user`, else HQ_E_LOGIN_REFUSED with the reason.
using PasswordCheck =
    std::function<Status(const std::string& user, std::string_view password, std::string* why)>;
// The user name of a local peer's user id.
using UserNaming = std::function<std::string(uid_t uid)>;

class CallerAdmission {
 public:
  CallerAdmission(const CallerAccess* access, const RepositorySet* repositories,
                  PasswordCheck checkPassword, UserNaming nameUser, ServerLog* log,
                  OneTimeLogins* oneTime = nullptr);

  // HQ_OK with the caller in *caller. Refusals: HQ_E_RUX_CLASS_NOT_REGISTERED (the hello asks
  // for another class), HQ_E_NOT_SUPPORTED (no password and no local peer),
  // HQ_E_LOGIN_REFUSED, HQ_E_LOGIN_BUSY (logins from the peer's address are judged already),
  // HQ_E_INVALID_ARG (a user name that is not text), HQ_E_PERMISSION_DENIED (the caller may
  // read no repository served), HQ_E_CLOSED (stopped). `peerText` names the peer in the log:
  // "address:port" ("[address]:port" for IPv6), or a local socket's text.
  Status admit(const wire::Hello& hello, const transport::PeerIdentity& peer,
               const std::string& peerText, Caller* caller);
  // Logs the summaries of refused logins that are due (every one with `all`).
  void sweep(bool all) { logins_.sweep(all); }
  // Ends the logins waiting for their turn, and refuses every later one.
  void stop() { logins_.stop(); }

 private:
  Status identify(const wire::Hello& hello, const transport::PeerIdentity& peer,
                  const std::string& peerText, Caller* caller);
  // The password login's check: a one-time login of the user, else PAM.
  Status checkPassword(const wire::Hello& hello, Caller* caller, std::string* why);

  const CallerAccess* const access_;
  const RepositorySet* const repositories_;
  const PasswordCheck checkPassword_;
  const UserNaming nameUser_;
  ServerLog* const log_;
  OneTimeLogins* const oneTime_;
  ThrottledLogins logins_;
};

}  // namespace hq::meta
