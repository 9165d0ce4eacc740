/*
 * Decides whose account a launch runs under. A credential in the request comes first, then, for a
 * root process, the account a fixed login names, then the process's own. The result holds plain
 * pointers: a looked-up credential is released with it, while the request's credential and the
 * caller's own identity must outlive it.
 */
#include "platform/extensions/hqels/launch_identity.h"

#include <pwd.h>
#include <unistd.h>

#include "hq/status_sink.h"
#include "platform/extensions/hqfileio/utf8_text.h"
#include "platform/host/identity_account.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

// Only root changes identity: a fixed login is another process's affair, which then runs the
// server under its own user, as it always has. A root one takes the account the login names.
Status lookUpFixedLogin(const ProcessStartRequest& request, const LaunchIdentity& self,
                        StatusSink* sink, LaunchAccount* choice) {
  if (request.credential || !request.accountName || self.uid != 0) return HQ_OK;
  std::string name;
  // A name that does not convert is shown as "?" in the message and leaves named null, so it ends
  // in the same refusal as an unknown account.
  if (fileio::utf8FromUtf16(std::u16string_view(request.accountName), name))
    choice->named = AccountCredential::find(name);
  else name = "?";
  if (choice->named) return HQ_OK;
  if (sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_LAUNCH_NO_ACCOUNT, name.c_str());
  return SHTC_E_USER_REFUSED;
}

}  // namespace

LaunchAccount::~LaunchAccount() {
  if (named) named->release();
}

OwnAccount::OwnAccount() {
  identity_.uid = geteuid();
  identity_.gid = getegid();
  std::vector<char> buffer(16384);
  struct passwd entry, *found = nullptr;
  // The entry's strings lie in buffer, which ends with this constructor, hence the copies. Without
  // an entry the three texts stay empty, not null.
  if (getpwuid_r(identity_.uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    name_ = entry.pw_name ? entry.pw_name : "";
    home_ = entry.pw_dir ? entry.pw_dir : "";
    shell_ = entry.pw_shell ? entry.pw_shell : "";
  }
  // These point into this object's own strings; a copy of the object would still point here.
  identity_.userName = name_.c_str();
  identity_.home = home_.c_str();
  identity_.shell = shell_.c_str();
}

Status chooseLaunchAccount(const ProcessStartRequest& request, const LaunchIdentity& self,
                           bool allowRoot, StatusSink* sink, LaunchAccount* choice) {
  if (Status status = lookUpFixedLogin(request, self, sink, choice)) return status;
  SecurityCredential* credential = request.credential ? request.credential : choice->named;
  const LaunchIdentity* wanted = credential ? credential->launchIdentity() : nullptr;
  if (credential && !wanted) {
    if (sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_COMMAND_TEXT, "the credential names no account");
    return HQ_E_INVALID_ARG;
  }
  // A process with uid 1000 asked for uid 1001 is refused. Asked for 1000 it passes, and switchTo
  // stays null below, so the child makes no identity calls.
  if (wanted && self.uid != 0 && wanted->uid != self.uid) {
    if (sink)
      hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_LAUNCH_OTHER_USER, uint32_t(self.uid), wanted->userName,
                    uint32_t(wanted->uid));
    return SHTC_E_USER_REFUSED;
  }
  const uid_t target = wanted ? wanted->uid : self.uid;
  // Covers a root process without any credential too, since target is then its own uid 0.
  if (target == 0 && !allowRoot) {
    if (sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_LAUNCH_ROOT);
    return SHTC_E_USER_REFUSED;
  }
  // Only root changes identity; another process runs servers under its own user alone.
  choice->switchTo = self.uid == 0 ? wanted : nullptr;
  choice->account = wanted ? wanted : &self;
  return HQ_OK;
}

std::u16string launchAccountName(const LaunchIdentity& identity) {
  std::u16string name;
  if (identity.userName && *identity.userName &&
      fileio::appendUtf16FromUtf8(identity.userName, name))
    return name;
  std::string digits = std::to_string(identity.uid);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace hq
