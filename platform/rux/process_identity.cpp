/*
 * Turns user ids into account names through the reentrant password lookup, which writes into a
 * buffer of the call's own.
 */
#include "platform/rux/process_identity.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace hq::rux {

std::string effectiveUserName() { return userNameOf(geteuid()); }

std::string userNameOf(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  // A missing entry also returns 0 but leaves found null, so both are tested; an error falls back
  // to the number too.
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return found->pw_name;
  return std::to_string(uid);
}

}  // namespace hq::rux
