// Who opens a session with the metadata server: on the local socket the peer process's user
// (SO_PEERCRED), over TLS the user whose password PAM accepts, or whose one-time login (made by
// IssueOneTimeLogin) is given, which that opening uses up. A session is opened only for the
// metadata server's class and for a user the access file lets read at least one repository
// served; every refusal is logged at WARN with the peer (and the user), never the password.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "hq/status.h"
#include "platform/rux/transport/session_opening.h"
#include "platform/rux/wire/frame_bodies.h"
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
                  OneTimeLogins* oneTime = nullptr)
      : access_(access),
        repositories_(repositories),
        checkPassword_(std::move(checkPassword)),
        nameUser_(std::move(nameUser)),
        log_(log),
        oneTime_(oneTime) {}

  // HQ_OK with the caller's user name in *user. Refusals: HQ_E_RUX_CLASS_NOT_REGISTERED (the
  // hello asks for another class), HQ_E_NOT_SUPPORTED (no password and no local peer),
  // HQ_E_LOGIN_REFUSED, HQ_E_INVALID_ARG (a user name that is not text),
  // HQ_E_PERMISSION_DENIED (the user may read no repository served). `peerText` names the peer
  // in the log.
  Status admit(const wire::Hello& hello, const transport::PeerIdentity& peer,
               const std::string& peerText, std::string* user) const;

 private:
  // *how says a one-time login was used ("" otherwise), for the log.
  Status identify(const wire::Hello& hello, const transport::PeerIdentity& peer, std::string* user,
                  std::string* why, const char** how) const;

  const CallerAccess* const access_;
  const RepositorySet* const repositories_;
  const PasswordCheck checkPassword_;
  const UserNaming nameUser_;
  ServerLog* const log_;
  OneTimeLogins* const oneTime_;
};

}  // namespace hq::meta
