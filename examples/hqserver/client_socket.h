// The client socket a launcher hands over: the environment variable ZEL_SOCKET names a
// descriptor the server inherited. And the name of a client by its address.
#pragma once

#include <string>

namespace hqserver {

// *socket is -1 when ZEL_SOCKET is not set. False with *error set when it is set but does not
// name an open socket.
bool clientSocketFromEnvironment(int* socket, std::string* error);

// The client's address as "a.b.c.d:port" or "[v6]:port", "local" for a local socket: the name a
// server gives its clients in the notices to a version-1 hatcher.
std::string peerName(int socket);

}  // namespace hqserver
