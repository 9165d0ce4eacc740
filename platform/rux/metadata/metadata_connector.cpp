/*
 * Builds the function that connects to the metadata server and fills in the opening hello. A local
 * address gives a plain stream over a Unix socket and no login. A TLS address is resolved, its
 * addresses are tried in turn, and the login goes into the hello after the TLS handshake has
 * succeeded. The function holds its own copy of the address and a shared login, so it can be
 * called again for every reconnection.
 */
#include "platform/rux/metadata/metadata_connector.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hq/rux_metadata_class.h"
#include "platform/rux/wipe_text.h"
#include "platform/rux/text_utf8.h"
#include "platform/rux/transport/plain_stream.h"
#include "platform/rux/transport/socket_io.h"
#include "platform/rux/transport/tls_stream.h"

namespace hq::rux {
namespace {

// The buffer starts zeroed and its last byte is withheld from gethostname, so a truncated name is
// still terminated. A name that does not convert from UTF-8 is sent as empty.
std::u16string clientHost() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  std::u16string text;
  return utf8ToUtf16(host, &text) ? text : std::u16string();
}

Status failed(const std::string& what, int error, std::string* why) {
  *why = what + ": " + std::strerror(error);
  return HQ_E_SOCKET;
}

Status connectLocal(const std::string& path, int* fd, std::string* why) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Fits because parseMetadataAddress bounds the path; the zeroed structure supplies the
  // terminator.
  std::memcpy(address.sun_path, path.data(), path.size());
  *fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (*fd >= 0 && ::connect(*fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return HQ_OK;
  // Saved first, because close may change errno.
  int error = errno;
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
  return failed("cannot connect to " + path, error, why);
}

// One address, the connect waited for at most timeoutMs.
int connectOne(const addrinfo& each, int timeoutMs, int* error) {
  // Non-blocking, so that connect returns at once with EINPROGRESS and the wait can be bounded.
  int fd = ::socket(each.ai_family, each.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, each.ai_protocol);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  int result = ::connect(fd, each.ai_addr, each.ai_addrlen);
  if (result != 0 && errno == EINPROGRESS) {
    Status ready = transport::waitReady(fd, POLLOUT, timeoutMs);
    socklen_t size = sizeof *error;
    *error = ready == HQ_E_TIMEOUT ? ETIMEDOUT : 0;
    // A socket also becomes writable when its connect fails; SO_ERROR tells the two apart.
    if (ready != HQ_E_TIMEOUT) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, error, &size);
    result = *error == 0 ? 0 : -1;
  } else if (result != 0) {
    *error = errno;
  }
  // The stream built on this socket gets it back in blocking mode.
  if (result == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0) return fd;
  ::close(fd);
  return -1;
}

Status connectTcp(const MetadataAddress& address, std::chrono::milliseconds timeout, int* fd,
                  std::string* why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int error = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found); error != 0) {
    *why = "cannot resolve " + address.host + ": " + ::gai_strerror(error);
    return HQ_E_SOCKET;
  }
  int error = 0;
  *fd = -1;
  // The time-out applies to each address by itself: with 5000 ms and three silent addresses this
  // takes up to 15 seconds.
  for (addrinfo* each = found; each && *fd < 0; each = each->ai_next)
    *fd = connectOne(*each, static_cast<int>(timeout.count()), &error);
  ::freeaddrinfo(found);
  // The error is that of the last address tried.
  if (*fd < 0) return failed("cannot connect to " + address.host + " port " + address.port, error, why);
  // Sends small requests at once instead of holding them back to be merged with later data.
  int on = 1;
  ::setsockopt(*fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return HQ_OK;
}

}  // namespace

// The password would otherwise stay readable in freed memory.
MetadataLogin::~MetadataLogin() { wipeText(password); }

MetadataConnector addressConnector(const MetadataAddress& address,
                                   std::shared_ptr<const MetadataLogin> login,
                                   std::chrono::milliseconds timeout) {
  return [address, login, timeout](std::unique_ptr<ByteStream>* stream, wire::Hello* hello,
                                   std::string* why) -> Status {
    hello->clsid = kMetadataServerClsid;
    hello->clientHost = clientHost();
    int fd = -1;
    if (!address.tls) {
      if (Status status = connectLocal(address.path, &fd, why); status != HQ_OK) return status;
      *stream = transport::plainStream(fd);
      return HQ_OK;
    }
    if (Status status = connectTcp(address, timeout, &fd, why); status != HQ_OK) return status;
    if (Status status = transport::tlsConnect(fd, {login->caFile, address.host}, stream, why);
        status != HQ_OK) {
      *why = "TLS with " + address.host + " failed: " + *why;
      return status;
    }
    // Reached with the server's certificate already checked, so a failed handshake leaves the
    // password out of the hello.
    hello->method = wire::kHelloPassword;
    hello->user = login->user;
    hello->password = login->password;
    return HQ_OK;
  };
}

}  // namespace hq::rux
