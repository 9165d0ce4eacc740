// The log lines of refused remote-call connections, each naming the peer (never a password).
#pragma once

#include <string>
#include <string_view>

#include "hq/status.h"

namespace hq::rux {

// The peer of a socket as the log names it: "address:port", or "local socket (uid N)".
std::u16string socketPeerText(int socket);

void logConnectionRefused(std::u16string_view peer, Status why);
void logLoginRefused(std::u16string_view peer, std::u16string_view user, const std::string& why);

}  // namespace hq::rux
