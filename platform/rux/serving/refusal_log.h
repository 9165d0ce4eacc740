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

// A text a peer chose (a user name) as a log line may carry it: at most kLoggedUnits units of
// it, the rest told by "...", and every control character, backslash, quote and unpaired
// surrogate written as \uXXXX, so that it can neither forge a line nor hide in one.
inline constexpr size_t kLoggedUnits = 64;
std::u16string loggedText(std::u16string_view text);

void logConnectionRefused(std::u16string_view peer, Status why);
void logLoginRefused(std::u16string_view peer, std::u16string_view user, const std::string& why);
// A bind that failed, by the host and port it named (its credentials are never logged).
void logBindFailed(const std::string& host, uint16_t port, const std::string& why, Status status);

}  // namespace hq::rux
