#include "examples/hqserver/client_socket.h"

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
  errno = 0;
  long number = std::strtol(text, nullptr, 10);
  if (value.empty() || !std::all_of(value.begin(), value.end(), ::isdigit) || errno ||
      number > INT_MAX) {
    *error = "ZEL_SOCKET is \"" + value + "\", not a descriptor number";
    return false;
  }
  struct stat status;
  if (fstat(static_cast<int>(number), &status) != 0 || !S_ISSOCK(status.st_mode)) {
    *error = "ZEL_SOCKET names descriptor " + value + ", which is not an open socket";
    return false;
  }
  *socket = static_cast<int>(number);
  return true;
}

}  // namespace hqserver
