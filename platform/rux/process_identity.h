// Users by the system's user database: the process's own effective user, who binds contexts
// inside this process, and the peer process's user on a local socket.
#pragma once

#include <sys/types.h>

#include <string>

namespace hq::rux {

// The user database's name of the effective user id; its decimal number when it has no entry.
std::string effectiveUserName();
// The same for any user id.
std::string userNameOf(uid_t uid);

}  // namespace hq::rux
