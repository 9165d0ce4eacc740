#include "services/metaserver/serving/caller_admission.h"

#include <string.h>

#include "hq/rux_metadata_class.h"
#include "platform/rux/text_utf8.h"

namespace hq::meta {

Status CallerAdmission::identify(const wire::Hello& hello, const transport::PeerIdentity& peer,
                                 std::string* user, std::string* why, const char** how) const {
  if (hello.method != wire::kHelloPassword) {
    if (!peer.uid) return HQ_E_NOT_SUPPORTED;
    *user = nameUser_(*peer.uid);
    return HQ_OK;
  }
  if (!rux::utf16ToUtf8(hello.user, user)) return HQ_E_INVALID_ARG;
  std::string password;
  password.reserve(hello.password.size() * 3);  // converted in place, no copy left behind
  Status status = HQ_E_LOGIN_REFUSED;
  if (rux::utf16ToUtf8(hello.password, &password)) {
    if (oneTime_ && oneTime_->redeem(*user, password)) {
      *how = " (one-time login)";
      status = HQ_OK;
    } else {
      status = checkPassword_(*user, password, why);
    }
  }
  explicit_bzero(password.data(), password.size());
  return status;
}

Status CallerAdmission::admit(const wire::Hello& hello, const transport::PeerIdentity& peer,
                              const std::string& peerText, std::string* user) const {
  if (hello.clsid != kMetadataServerClsid) {
    log_->write(LogLevel::kWarn,
                "A session from " + peerText + " asked for a class this server does not serve");
    return HQ_E_RUX_CLASS_NOT_REGISTERED;
  }
  std::string why;
  const char* how = "";
  Status status = identify(hello, peer, user, &why, &how);
  if (status == HQ_E_NOT_SUPPORTED) {
    log_->write(LogLevel::kWarn, "A session from " + peerText + " was refused: no login");
    return status;
  }
  if (status != HQ_OK) {
    log_->write(LogLevel::kWarn, "The login of user " + *user + " from " + peerText +
                                     " was refused" + (why.empty() ? "" : ": " + why));
    return status == HQ_E_INVALID_ARG ? status : HQ_E_LOGIN_REFUSED;
  }
  if (!access_->mayReadAny(*user, repositories_->names())) {
    log_->write(LogLevel::kWarn, "User " + *user + " from " + peerText +
                                     " may read no repository served: session refused");
    return HQ_E_PERMISSION_DENIED;
  }
  log_->write(LogLevel::kDebug, "Session of user " + *user + " from " + peerText + how);
  return HQ_OK;
}

}  // namespace hq::meta
