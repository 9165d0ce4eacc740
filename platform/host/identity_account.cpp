/*
 * Turns a user name into a reference-counted credential, using getpwnam_r for the account and
 * getgrouplist for its groups. The LaunchIdentity it hands out points into the object's own
 * strings and group list, so it is valid only while a reference is held.
 */
#include "platform/host/identity_account.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>

namespace hq {
namespace {

// getgrouplist tells how many groups there are when the room is too small.
bool groupsOf(const std::string& user, gid_t group, std::vector<gid_t>* groups) {
  int count = 32;
  for (int attempt = 0; attempt < 4; ++attempt) {
    groups->resize(size_t(count));
    int room = count;
    if (getgrouplist(user.c_str(), group, groups->data(), &count) >= 0) {
      groups->resize(size_t(count));
      return true;
    }
    // If the count did not grow, the room is doubled: 32, 64, 128, 256, then the lookup fails.
    if (count <= room) count = room * 2;
  }
  return false;
}

}  // namespace

AccountCredential* AccountCredential::find(const std::string& user) {
  // c_str() would end at an embedded NUL and look up a different, shorter name.
  if (user.empty() || user.find('\0') != std::string::npos) return nullptr;
  std::vector<char> buffer(16384);
  struct passwd entry, *found = nullptr;
  int error;
  // ERANGE means the buffer is too small; it doubles from 16 KiB up to 1 MiB.
  while ((error = getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (error || !found) return nullptr;
  auto* account = new AccountCredential();
  account->name_ = found->pw_name;
  account->home_ = found->pw_dir ? found->pw_dir : "";
  account->shell_ = found->pw_shell ? found->pw_shell : "";
  if (!groupsOf(account->name_, found->pw_gid, &account->groups_)) {
    delete account;
    return nullptr;
  }
  // Filled last, because resizing the group list could move the memory pointed to here.
  account->identity_ = {found->pw_uid,
                        found->pw_gid,
                        account->groups_.data(),
                        uint32_t(account->groups_.size()),
                        account->name_.c_str(),
                        account->home_.c_str(),
                        account->shell_.c_str()};
  return account;
}

void AccountCredential::release() {
  // fetch_sub returns the earlier count, so 1 marks the last reference.
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

}  // namespace hq
