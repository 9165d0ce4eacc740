/*
 * Opens the connection for a call and fills in the hello that starts its session. connectEndpoint
 * gives back one kind of stream for three routes: a local socket, plain TCP, or TCP under TLS. The
 * TCP routes also send the Bridge request before returning, so a caller can begin the session on
 * any of them in the same way. sessionHello needs no connection; it works from the options alone.
 */
#include "tools/hqcall/call_endpoint.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "hatcher/class/server_hatcher_desc.h"
#include "platform/kernel/utf_text.h"
#include "platform/rux/transport/plain_stream.h"
#include "platform/rux/transport/tls_stream.h"
#include "tools/bridge_client/password_file.h"
#include "tools/bridge_client/tcp_connect.h"

namespace hqcall {

namespace {

constexpr std::chrono::milliseconds kSendStall{30000};

int connectLocal(const std::string& path, std::string* error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too: the zeroed address must keep one byte after the
  // copy to end the path.
  if (path.size() >= sizeof address.sun_path) {
    *error = "the socket path is too long: " + path;
    return -1;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    return fd;
  // errno is saved at once, because building the message and closing the socket may change it.
  const int why = errno;
  *error = "cannot connect to " + path + ": " + std::strerror(why);
  // No socket there, or nobody listening on it: srvhatch makes it only when told where.
  if (why == ENOENT || why == ECONNREFUSED)
    *error += " (srvhatch makes and serves this socket when started with --rux-socket " + path +
              "; is it running with that option?)";
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace

std::vector<uint8_t> bridgeRequestNamingNoServer() {
  return {0xB7, 'H', 'Q', 'B', 2, 0, 0x01, 0, 0, 0, 0, 0};
}

bool connectEndpoint(const Options& options, std::unique_ptr<hq::ByteStream>* stream,
                     std::string* error) {
  // A socket path wins over host and port, and nothing is written on this route.
  if (!options.socketPath.empty()) {
    int fd = connectLocal(options.socketPath, error);
    if (fd < 0) return false;
    *stream = hq::transport::plainStream(fd);
    return true;
  }
  int fd = bridgeclient::connectTcp(options.host, options.port, error);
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
  // Written through the stream and not the descriptor, so with TLS the request travels encrypted,
  // after the handshake.
  std::vector<uint8_t> request = bridgeRequestNamingNoServer();
  if ((*stream)->writeAll(request.data(), request.size(), kSendStall) != hq::HQ_OK) {
    *error = "the connection to " + options.host + " ended before the request was sent";
    return false;
  }
  return true;
}

bool sessionHello(const Options& options, hq::wire::Hello* hello, std::string* error) {
  hello->clsid = hq::kServerHatcherClass.clsid;
  // The buffer starts zeroed and its last byte is never offered to gethostname, so even a cut name
  // ends in a zero.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  hello->clientHost = hq::utf8ToUtf16(host);
  // Without a user the login fields keep the values they came with.
  if (options.user.empty()) return true;
  hello->method = hq::wire::kHelloPassword;
  hello->user = hq::utf8ToUtf16(options.user);
  return bridgeclient::readPasswordFile(options.passwordFile, &hello->password, error);
}

}  // namespace hqcall
