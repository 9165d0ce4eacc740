/*
 * Finds the user name a connection acts under, either by checking the hello's user and password
 * through PAM or by looking up the peer's uid.
 */
#include "platform/rux/serving/caller_login.h"

#include <string.h>

#include "platform/pam/pam_password.h"
#include "platform/rux/named_setting.h"
#include "platform/rux/process_identity.h"
#include "platform/rux/text_utf8.h"

namespace hq::rux {

namespace {

PamSettings pamSettings(HostKernel* kernel) {
  PamSettings settings;
  std::string service = namedSettingText(kernel, kPamServiceValue);
  if (!service.empty()) settings.service = service;
  settings.confdir = namedSettingText(kernel, kPamConfdirValue);
  return settings;
}

Status passwordLogin(HostKernel* kernel, const wire::Hello& hello, std::string* user,
                     std::string* why) {
  if (!utf16ToUtf8(hello.user, user)) return HQ_E_INVALID_ARG;
  std::string password;
  // A UTF-16 unit needs at most 3 UTF-8 bytes (a surrogate pair takes 4 for two units), so the
  // text fits without a reallocation that would free an unwiped buffer.
  password.reserve(hello.password.size() * 3);  // converted in place, no copy left behind
  Status status = utf16ToUtf8(hello.password, &password)
                      ? pamCheckPassword(pamSettings(kernel), *user, password, why)
                      : HQ_E_LOGIN_REFUSED;
  explicit_bzero(password.data(), password.size());
  return status;
}

}  // namespace

Status callerOf(HostKernel* kernel, const wire::Hello& hello, const transport::PeerIdentity& peer,
                std::string* user, std::string* why) {
  // The hello's method decides first: a password login on a local socket yields the login's user,
  // not the peer's.
  if (hello.method == wire::kHelloPassword) return passwordLogin(kernel, hello, user, why);
  if (!peer.uid) return HQ_E_NOT_SUPPORTED;
  *user = userNameOf(*peer.uid);
  return HQ_OK;
}

}  // namespace hq::rux
