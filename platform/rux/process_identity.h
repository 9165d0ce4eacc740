// The identity of code that binds a context inside this process: the process's effective user.
#pragma once

#include <string>

namespace hq::rux {

// The user database's name of the effective user id; its decimal number when it has no entry.
std::string effectiveUserName();

}  // namespace hq::rux
