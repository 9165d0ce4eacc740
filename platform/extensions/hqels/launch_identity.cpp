#include "platform/extensions/hqels/launch_identity.h"

#include <pwd.h>
#include <unistd.h>

#include "hq/status_sink.h"
#include "platform/extensions/hqfileio/utf8_text.h"
#include "runtime/frame/shims.h"

namespace hq {

OwnAccount::OwnAccount() {
  identity_.uid = geteuid();
  identity_.gid = getegid();
  std::vector<char> buffer(16384);
  struct passwd entry, *found = nullptr;
  if (getpwuid_r(identity_.uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    name_ = entry.pw_name ? entry.pw_name : "";
    home_ = entry.pw_dir ? entry.pw_dir : "";
    shell_ = entry.pw_shell ? entry.pw_shell : "";
  }
  identity_.userName = name_.c_str();
  identity_.home = home_.c_str();
  identity_.shell = shell_.c_str();
}

Status chooseLaunchAccount(const ProcessStartRequest& request, const LaunchIdentity& self,
                           bool allowRoot, StatusSink* sink, LaunchAccount* choice) {
  const LaunchIdentity* wanted = request.credential ? request.credential->launchIdentity() : nullptr;
  if (request.credential && !wanted) {
    if (sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_COMMAND_TEXT, "the credential names no account");
    return HQ_E_INVALID_ARG;
  }
  if (wanted && self.uid != 0 && wanted->uid != self.uid) {
    if (sink)
      hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_LAUNCH_OTHER_USER, uint32_t(self.uid), wanted->userName,
                    uint32_t(wanted->uid));
    return SHTC_E_USER_REFUSED;
  }
  const uid_t target = wanted ? wanted->uid : self.uid;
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
