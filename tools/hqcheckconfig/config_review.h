// What a built configuration holds that would fail at the first client rather than at the start:
// server records of this machine that the build left out, commands that are no executable file,
// and the account each fixed login really runs as.
#pragma once

#include <string>
#include <vector>

namespace hq {
struct HatcherConfig;
struct ServerDef;
}

namespace hq::checkconfig {

// One line per server record naming this machine that no admitted definition came from: its dn.
std::vector<std::string> serversLeftOut(const HatcherConfig& config);

// One line per admitted command whose program is not an executable file, as srvhatch would look
// it up (a path with '/' from its working folder, a bare name in its PATH).
std::vector<std::string> commandWarnings(const HatcherConfig& config);

// Whom a definition's fixed login runs as when srvhatch runs as this process's user: the named
// account for root (with why a launch is refused, when it is), else this user.
std::string launchAccountText(const ServerDef& def);

}  // namespace hq::checkconfig
