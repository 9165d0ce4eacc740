/*
 * Opens the Connect Back and introduces the server on it. connectBack waits, connects over
 * loopback, then sends the hello and the proof as one text. On success the open socket belongs to
 * the caller; on failure it is closed here and *error says what went wrong.
 */
#include "examples/hqserver/connect_back.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "examples/hqserver/echo_session.h"
#include "examples/hqserver/le_bytes.h"
#include "examples/hqserver/utf16_text.h"

namespace hqserver {

namespace {

constexpr uint8_t kHelloVersion = 0x81;
constexpr uint8_t kHelloHost = 0x82;

int connectLoopback(uint16_t port, std::string* error) {
  // SOCK_CLOEXEC keeps the connection from passing to a program this process may execute.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // hqserver handles no signal, so a connect is never interrupted.
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    *error = "cannot connect back to 127.0.0.1 port " + std::to_string(port) + ": " +
             std::strerror(errno);
    // Closed only after the message is built, since close can change errno.
    if (fd >= 0) close(fd);
    return -1;
  }
  int on = 1;
  // Lets short writes go out without waiting to be merged with later ones. The result is not
  // checked, because the connection works without the option.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

}  // namespace

std::string helloBytes(uint8_t major, uint8_t minor, uint32_t childId,
                       const std::optional<std::u16string>& host, const CallbackProof& proof) {
  // Version 2.0 with child id 7 and no host gives 81 02 00 07 00 00 00, and with the proof 23
  // bytes. A host that is present but empty still selects the 82 form, with length 0.
  std::string bytes{static_cast<char>(host ? kHelloHost : kHelloVersion), static_cast<char>(major),
                    static_cast<char>(minor)};
  appendLe32(&bytes, childId);
  if (host) {
    std::string text = littleEndianBytes(*host);
    // This length counts bytes, unlike the one in a client notice: a host of 4 units gives 8.
    appendLe32(&bytes, static_cast<uint32_t>(text.size()));
    bytes += text;
  }
  bytes.append(proof.begin(), proof.end());
  return bytes;
}

int connectBack(const Options& options, const CallbackProof& proof, std::string* error) {
  std::this_thread::sleep_for(std::chrono::milliseconds(options.delayConnectBackMs));
  std::optional<std::u16string> host;
  if (options.reportHost) utf16FromUtf8(*options.reportHost, &host.emplace());
  int fd = connectLoopback(options.callbackPort, error);
  if (fd < 0) return -1;
  if (!sendAll(fd, helloBytes(options.cbVersion, 0, options.childId, host, proof))) {
    *error = "the hatcher closed the Connect Back before the hello";
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace hqserver
