#include "examples/hqserver/echo_session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace hqserver {

namespace {

constexpr size_t kLongestLine = 64 * 1024;

}  // namespace

std::string greeting(const std::string& kind) {
  return "hqserver " + kind + " " + std::to_string(getpid()) + "\n";
}

bool sendAll(int socket, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = send(socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool echoLines(int socket) {
  std::string pending;
  char buffer[4096];
  while (true) {
    ssize_t n = read(socket, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return pending.empty() || sendAll(socket, pending);
    pending.append(buffer, static_cast<size_t>(n));
    size_t lineEnd = pending.rfind('\n');
    size_t whole = lineEnd == std::string::npos ? 0 : lineEnd + 1;
    if (pending.size() - whole >= kLongestLine) whole = pending.size();
    if (whole == 0) continue;
    if (!sendAll(socket, pending.substr(0, whole))) return false;
    pending.erase(0, whole);
  }
}

}  // namespace hqserver
