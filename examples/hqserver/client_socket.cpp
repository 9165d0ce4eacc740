/*
 * Takes a socket descriptor from the environment after checking it, and names the peer of a socket
 * by its address. The two functions share no state.
 */
#include "examples/hqserver/client_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace hqserver {

bool clientSocketFromEnvironment(int* socket, std::string* error) {
  *socket = -1;
  const char* text = std::getenv("ZEL_SOCKET");
  if (!text) return true;
  std::string value = text;
  // strtol reports overflow through errno but does not clear it on success, so an old error would
  // look like a bad number.
  errno = 0;
  long number = std::strtol(text, nullptr, 10);
  // strtol alone would accept " 5", "-1" and "5x"; the digit test refuses them. The empty text
  // needs its own test, as all_of is true for it.
  if (value.empty() || !std::all_of(value.begin(), value.end(), ::isdigit) || errno ||
      number > INT_MAX) {
    *error = "ZEL_SOCKET is \"" + value + "\", not a descriptor number";
    return false;
  }
  struct stat status;
  // *socket stays -1 until the descriptor has passed this check.
  if (fstat(static_cast<int>(number), &status) != 0 || !S_ISSOCK(status.st_mode)) {
    *error = "ZEL_SOCKET names descriptor " + value + ", which is not an open socket";
    return false;
  }
  *socket = static_cast<int>(number);
  return true;
}

std::string peerName(int socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "local";
  char text[INET6_ADDRSTRLEN];
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
  }
  if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    std::string port = std::to_string(ntohs(v6->sin6_port));
    // An IPv4 client of the dual-stack port is named by its IPv4 address.
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      // A mapped address is ::ffff:a.b.c.d, with the IPv4 address in the last four of its 16
      // bytes.
      inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text);
      return std::string(text) + ":" + port;
    }
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    // The brackets keep the port apart from the colons of the address, as in [::1]:5000.
    return "[" + std::string(text) + "]:" + port;
  }
  return "local";
}

}  // namespace hqserver
