// The client socket a launcher hands over: the environment variable ZEL_SOCKET names a
// descriptor the server inherited.
#pragma once

#include <string>

namespace hqserver {

// *socket is -1 when ZEL_SOCKET is not set. False with *error set when it is set but does not
// name an open socket.
bool clientSocketFromEnvironment(int* socket, std::string* error);

}  // namespace hqserver
