/*
 * Decides whether a connecting peer gets a session, and as which Caller. admit() checks the class
 * asked for, has identify() find the user, then requires a readable repository. identify() takes a
 * local peer's user id when no password is offered; otherwise the login throttle is handed
 * checkPassword(), which tries a one-time login before the password check given at construction.
 * *caller is filled in along the way, so it may name a user even after a refusal and counts only
 * with HQ_OK.
 */
#include "services/metaserver/serving/caller_admission.h"

#include <string.h>

#include "hq/rux_metadata_class.h"
#include "platform/rux/text_utf8.h"

namespace hq::meta {

namespace {

// Peer texts and addresses are ASCII.
std::string narrow(std::u16string_view text) { return std::string(text.begin(), text.end()); }

// Both callbacks hold the bare pointer, so the log must outlive the CallerAdmission that keeps
// them.
LoginRefusalLog refusalLog(ServerLog* log) {
  return {[log](std::u16string_view peer, std::u16string_view user, const std::string& why) {
            log->write(LogLevel::kWarn, "The login of user " + shownUser(user) + " from " + narrow(peer) +
                                            " was refused" + (why.empty() ? "" : ": " + why));
          },
          [log](const std::u16string& address, uint32_t untold) {
            log->write(LogLevel::kWarn,
                       std::to_string(untold) + " more logins from " + narrow(address) +
                           " were refused in the last " +
                           std::to_string(LoginThrottle::kSummaryPeriod.count()) + " s");
          }};
}

}  // namespace

CallerAdmission::CallerAdmission(const CallerAccess* access, const RepositorySet* repositories,
                                 PasswordCheck checkPassword, UserNaming nameUser, ServerLog* log,
                                 OneTimeLogins* oneTime)
    : access_(access),
      repositories_(repositories),
      checkPassword_(std::move(checkPassword)),
      nameUser_(std::move(nameUser)),
      log_(log),
      oneTime_(oneTime),
      logins_(refusalLog(log)) {}

Status CallerAdmission::checkPassword(const wire::Hello& hello, Caller* caller, std::string* why) {
  std::string password;
  // One UTF-16 unit gives at most 3 bytes of UTF-8 (a surrogate pair 4 for its two units), so 10
  // units never need more than 30.
  password.reserve(hello.password.size() * 3);  // converted in place, no copy left behind
  Status status = HQ_E_LOGIN_REFUSED;
  std::string scope;
  if (rux::utf16ToUtf8(hello.password, &password)) {
    // Redeeming also yields the scope, and *caller is rebuilt with it so that the session reaches
    // that repository only. Any other password goes to checkPassword_ and leaves the scope empty.
    if (oneTime_ && oneTime_->redeem(caller->user, password, &scope)) {
      *caller = Caller(caller->user, std::move(scope));
      status = HQ_OK;
    } else {
      status = checkPassword_(caller->user, password, why);
    }
  }
  // Unlike memset, explicit_bzero is not optimised away for a buffer that is about to be freed.
  explicit_bzero(password.data(), password.size());
  return status;
}

Status CallerAdmission::identify(const wire::Hello& hello, const transport::PeerIdentity& peer,
                                 const std::string& peerText, Caller* caller) {
  if (hello.method != wire::kHelloPassword) {
    // Without a password, only a peer whose user id the transport knows can be named.
    if (!peer.uid) return HQ_E_NOT_SUPPORTED;
    *caller = Caller(nameUser_(*peer.uid));
    return HQ_OK;
  }
  std::string user;
  if (!rux::utf16ToUtf8(hello.user, &user)) return HQ_E_INVALID_ARG;
  *caller = Caller(std::move(user));
  return logins_.judge(std::u16string(peerText.begin(), peerText.end()), hello.user,
                       [&](std::string* why) { return checkPassword(hello, caller, why); });
}

Status CallerAdmission::admit(const wire::Hello& hello, const transport::PeerIdentity& peer,
                              const std::string& peerText, Caller* caller) {
  if (hello.clsid != kMetadataServerClsid) {
    log_->write(LogLevel::kWarn,
                "A session from " + peerText + " asked for a class this server does not serve");
    return HQ_E_RUX_CLASS_NOT_REGISTERED;
  }
  Status status = identify(hello, peer, peerText, caller);
  if (status == HQ_E_NOT_SUPPORTED) {
    log_->write(LogLevel::kWarn, "A session from " + peerText + " was refused: no login");
    return status;
  }
  // Logged here because identify() returns before the throttle sees such a login; the status
  // itself leaves by the common return below.
  if (status == HQ_E_INVALID_ARG) {
    log_->write(LogLevel::kWarn, "The login of user " + shownUser(hello.user) + " from " + peerText +
                                     " was refused: the user name is not text");
  }
  if (status == HQ_E_LOGIN_BUSY)
    log_->write(LogLevel::kDebug, "A login from " + peerText +
                                      " was refused: its address has logins judged already");
  // A wrong password was told (or counted for its summary) by the throttle.
  if (status != HQ_OK) return status;
  // Asked after the login, so that only a caller whose identity is settled learns that no
  // repository is open to them.
  if (!access_->mayReadAny(*caller, repositories_->names())) {
    log_->write(LogLevel::kWarn, "User " + caller->shown + " from " + peerText +
                                     " may read no repository served: session refused");
    return HQ_E_PERMISSION_DENIED;
  }
  log_->write(LogLevel::kDebug,
              "Session of user " + caller->shown + " from " + peerText +
                  (caller->scope.empty() ? "" : " for repository " + caller->scope + " only (one-time login)"));
  return HQ_OK;
}

}  // namespace hq::meta
