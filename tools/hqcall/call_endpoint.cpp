#include "tools/hqcall/call_endpoint.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/rux/transport/plain_stream.h"
#include "platform/rux/transport/tls_stream.h"

namespace hqcall {

namespace {

constexpr std::chrono::milliseconds kSendStall{30000};

int connectLocal(const std::string& path, std::string* error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    *error = "the socket path is too long: " + path;
    return -1;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    return fd;
  *error = "cannot connect to " + path + ": " + std::strerror(errno);
  if (fd >= 0) ::close(fd);
  return -1;
}

int connectTcp(const std::string& host, const std::string& port, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int failed = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); failed != 0) {
    *error = "cannot resolve " + host + " port " + port + ": " + ::gai_strerror(failed);
    return -1;
  }
  int fd = -1;
  int lastError = 0;
  for (addrinfo* each = found; each && fd < 0; each = each->ai_next) {
    fd = ::socket(each->ai_family, each->ai_socktype | SOCK_CLOEXEC, each->ai_protocol);
    if (fd >= 0 && ::connect(fd, each->ai_addr, each->ai_addrlen) != 0) {
      lastError = errno;
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) {
    *error = "cannot connect to " + host + " port " + port + ": " + std::strerror(lastError);
    return -1;
  }
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

}  // namespace

std::vector<uint8_t> bridgeRequestNamingNoServer() {
  return {0xB7, 'H', 'Q', 'B', 2, 0, 0x01, 0, 0, 0, 0, 0};
}

bool connectEndpoint(const Options& options, std::unique_ptr<hq::ByteStream>* stream,
                     std::string* error) {
  if (!options.socketPath.empty()) {
    int fd = connectLocal(options.socketPath, error);
    if (fd < 0) return false;
    *stream = hq::transport::plainStream(fd);
    return true;
  }
  int fd = connectTcp(options.host, options.port, error);
  if (fd < 0) return false;
  if (options.tls) {
    std::string why;
    hq::Status status =
        hq::transport::tlsConnect(fd, {options.caFile, options.host}, stream, &why);
    if (status != hq::HQ_OK) {
      *error = "TLS with " + options.host + " failed" + (why.empty() ? "" : ": " + why);
      return false;
    }
  } else {
    *stream = hq::transport::plainStream(fd);
  }
  std::vector<uint8_t> request = bridgeRequestNamingNoServer();
  if ((*stream)->writeAll(request.data(), request.size(), kSendStall) != hq::HQ_OK) {
    *error = "the connection to " + options.host + " ended before the request was sent";
    return false;
  }
  return true;
}

}  // namespace hqcall
