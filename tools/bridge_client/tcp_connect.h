// The TCP connection a client tool opens to a listener's port.
#pragma once

#include <string>

namespace bridgeclient {

// A connected socket (close-on-exec, no Nagle delay) to the first address of host:port that
// answers; -1 with *error when the name does not resolve or no address takes the connection.
int connectTcp(const std::string& host, const std::string& port, std::string* error);

}  // namespace bridgeclient
