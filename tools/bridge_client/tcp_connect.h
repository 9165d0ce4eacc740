// The TCP connection a client tool opens to a listener's port.
#pragma once

#include <string>

namespace bridgeclient {

// A connected socket (close-on-exec, no Nagle delay) to the first address of host:port that
// answers, the host looked up in the hosts file of HQ_HOSTS_FILE first, then by the resolver,
// and the port a number or a service name; -1 with *error when the name or the port does not
// resolve or no address takes the connection.
int connectTcp(const std::string& host, const std::string& port, std::string* error);

}  // namespace bridgeclient
