#include "tools/hqconnect/connect_endpoint.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/rux/transport/plain_stream.h"
#include "platform/rux/transport/tls_stream.h"

namespace hqconnect {

namespace {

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

bool connectEndpoint(const std::string& host, const std::string& port, const std::string& caFile,
                     std::unique_ptr<hq::ByteStream>* stream, std::string* error) {
  int fd = connectTcp(host, port, error);
  if (fd < 0) return false;
  if (caFile.empty()) {
    *stream = hq::transport::plainStream(fd);
    return true;
  }
  std::string why;
  if (hq::transport::tlsConnect(fd, {caFile, host}, stream, &why) == hq::HQ_OK) return true;
  *error = "TLS with " + host + " port " + port + " failed" + (why.empty() ? "" : ": " + why);
  return false;
}

}  // namespace hqconnect
