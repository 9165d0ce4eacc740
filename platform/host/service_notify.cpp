/*
 * Sends state texts as single datagrams to the socket named in NOTIFY_SOCKET. The name is read
 * once and kept for later calls.
 */
#include "platform/host/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace hq {
namespace {

// The socket's name, taken from the environment at the first call.
const std::string& notifySocket() {
  // The static runs this once; removing the variable keeps later child processes from inheriting
  // it.
  static const std::string name = [] {
    const char* value = std::getenv("NOTIFY_SOCKET");
    std::string taken = value ? value : "";
    ::unsetenv("NOTIFY_SOCKET");
    return taken;
  }();
  return name;
}

}  // namespace

void takeNotifySocket() { notifySocket(); }

bool notifyServiceManager(const char* state) {
  const std::string& name = notifySocket();
  // Without a socket there is nobody to tell, which counts as success.
  if (name.empty()) return true;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if ((name[0] != '/' && name[0] != '@') || name.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, name.data(), name.size());
  if (name[0] == '@') address.sun_path[0] = '\0';
  // An abstract name is delimited by length alone, so no terminator is counted: "@hq" adds 3
  // bytes.
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  size_t size = std::strlen(state);
  bool sent = ::sendto(fd, state, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), length) ==
              static_cast<ssize_t>(size);
  ::close(fd);
  return sent;
}

}  // namespace hq
