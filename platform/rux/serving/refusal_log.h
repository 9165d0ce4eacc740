// The log lines of refused remote-call connections, each naming the peer (never a password), on
// the runtime's logger of remote calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hq/status.h"

namespace hq {
class Logger;
}

namespace hq::rux {

// "Rux.Remote": refused connections, and the refused calls of a remote caller's session.
Logger* remoteCallLogger();

// The peer of a socket as the log names it: "address:port", or "local socket (uid N)".
std::u16string socketPeerText(int socket);

void logConnectionRefused(std::u16string_view peer, Status why);
// The user name cut and escaped (runtime/login/logged_text.h).
void logLoginRefused(std::u16string_view peer, std::u16string_view user, const std::string& why);
// A bind that failed, by the host and port it named (its credentials are never logged).
void logBindFailed(const std::string& host, uint16_t port, const std::string& why, Status status);

}  // namespace hq::rux
