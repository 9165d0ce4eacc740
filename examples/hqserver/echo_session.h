// What hqserver does for one client: a greeting line, then every line back as it came.
#pragma once

#include <string>

namespace hqserver {

// "hqserver KIND PID\n".
std::string greeting(const std::string& kind);

// Sends the whole text; false when the client is gone.
bool sendAll(int socket, const std::string& text);

// Echoes each line (up to its '\n') once it is whole, a line longer than 64 KiB in pieces of that
// size, and what is left when the client ends its sending side. True at the client's end, false
// when the socket fails.
bool echoLines(int socket);

}  // namespace hqserver
