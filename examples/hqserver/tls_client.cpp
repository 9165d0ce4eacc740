#include "examples/hqserver/tls_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "hq/byte_stream.h"
#include "platform/host/tls_server.h"

namespace hqserver {
namespace {

constexpr uint8_t kHandshakeRecord = 0x16;
constexpr std::chrono::milliseconds kSendStall{30000};
// A TLS client speaks first; a clear one that waits for the greeting gets it after this.
constexpr std::chrono::milliseconds kFirstByteWait{5000};

// Client to server: the decrypted bytes onto the pair, and the client's end as the pair's.
void fromClient(hq::ByteStream& stream, int local) {
  char buffer[16 * 1024];
  for (;;) {
    ssize_t n = stream.read(buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t sent = 0; sent < n;) {
      ssize_t m = send(local, buffer + sent, size_t(n - sent), MSG_NOSIGNAL);
      if (m < 0 && errno == EINTR) continue;
      if (m <= 0) return stream.shutdown();
      sent += m;
    }
  }
  shutdown(local, SHUT_WR);
}

// Server to client: what the served side writes, encrypted; its end is the close_notify.
void toClient(hq::ByteStream& stream, int local) {
  char buffer[16 * 1024];
  for (;;) {
    ssize_t n = read(local, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || stream.writeAll(buffer, size_t(n), kSendStall) != hq::HQ_OK) return stream.shutdown();
    if (n == 0) return stream.endOutput();
  }
}

}  // namespace

std::shared_ptr<const hq::TlsServer> launcherTls(const std::string& certFile, const std::string& keyFile,
                                                 std::string* why) {
  if (certFile.empty() || keyFile.empty()) return nullptr;
  auto tls = std::make_shared<hq::TlsServer>();
  if (!tls->load(certFile, keyFile, why)) return nullptr;
  return tls;
}

bool opensTls(int client) {
  pollfd ready{client, POLLIN, 0};
  int polled;
  do polled = poll(&ready, 1, int(kFirstByteWait.count()));
  while (polled < 0 && errno == EINTR);
  if (polled <= 0) return false;
  uint8_t first = 0;
  ssize_t n;
  do n = recv(client, &first, 1, MSG_PEEK);
  while (n < 0 && errno == EINTR);
  return n == 1 && first == kHandshakeRecord;
}

int tlsClientSocket(int client, const hq::TlsServer& tls, std::string* why) {
  std::unique_ptr<hq::ByteStream> stream;
  if (tls.accept(client, &stream, why) != hq::HQ_OK) return -1;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    *why = "no socket pair";
    return -1;
  }
  std::thread([stream = std::shared_ptr<hq::ByteStream>(std::move(stream)), local = pair[1]] {
    std::thread back(toClient, std::ref(*stream), local);
    fromClient(*stream, local);
    back.join();
    close(local);
  }).detach();
  return pair[0];
}

}  // namespace hqserver
