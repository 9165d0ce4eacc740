#include "tools/bridge_client/tcp_connect.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "platform/extensions/hqitcp/host_resolver.h"

namespace bridgeclient {
namespace {

// A port number, or the port the services database gives the name.
bool portOf(const std::string& text, uint16_t* port) {
  unsigned number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error == std::errc() && end == text.data() + text.size()) {
    *port = static_cast<uint16_t>(number);
    return number > 0 && number <= 65535;
  }
  std::u16string name(text.begin(), text.end());
  return hq::itcp::servicePort(name, port) == hq::HQ_OK;
}

int connectOne(hq::HostAddress address, uint16_t port, int* lastError) {
  socklen_t length = hq::itcp::setAddressPort(&address, port);
  auto* socketAddress = reinterpret_cast<sockaddr*>(address.bytes);
  int fd = ::socket(socketAddress->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, socketAddress, length) == 0) return fd;
  *lastError = errno;
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace

// The names are looked up as the hatchers look them up, so that a client follows a hatcher's
// redirect to a host that only the hosts file of HQ_HOSTS_FILE names.
int connectTcp(const std::string& host, const std::string& port, std::string* error) {
  uint16_t number = 0;
  std::string canonical;
  std::vector<hq::HostAddress> found;
  if (!portOf(port, &number) ||
      hq::itcp::resolveName(host.c_str(), hq::itcp::HostsFile::fromEnvironment(), &canonical,
                            &found) != hq::HQ_OK ||
      found.empty()) {
    *error = "cannot resolve " + host + " port " + port;
    return -1;
  }
  int fd = -1;
  int lastError = 0;
  for (size_t i = 0; i < found.size() && fd < 0; ++i) fd = connectOne(found[i], number, &lastError);
  if (fd < 0) {
    *error = "cannot connect to " + host + " port " + port + ": " + std::strerror(lastError);
    return -1;
  }
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

}  // namespace bridgeclient
