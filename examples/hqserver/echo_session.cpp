/*
 * Serves a client by sending back what it sends, line by line. echoLines collects input in
 * `pending`, sends the finished part through sendAll and keeps the rest for the next read.
 */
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

bool sendAll(int output, const std::string& text) {
  size_t sent = 0;
  bool socket = true;
  while (sent < text.size()) {
    // MSG_NOSIGNAL makes a closed peer show as an error instead of a SIGPIPE that would end the
    // process; the plain write has no such flag.
    ssize_t n = socket ? send(output, text.data() + sent, text.size() - sent, MSG_NOSIGNAL)
                       : write(output, text.data() + sent, text.size() - sent);
    if (n < 0 && errno == ENOTSOCK && socket) {
      socket = false;  // an inetd client may come as a pipe
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool echoLines(int input, int output, std::string first, ClientWatch* watch, const std::string& name) {
  std::string pending = std::move(first);
  char buffer[4096];
  while (true) {
    // The last newline counts, so several lines go back in one send: of "ab\ncd\ne" the first 6
    // characters go and "e" waits.
    size_t lineEnd = pending.rfind('\n');
    size_t whole = lineEnd == std::string::npos ? 0 : lineEnd + 1;
    // Bounds what a client that never sends a newline can make the server hold.
    if (pending.size() - whole >= kLongestLine) whole = pending.size();
    if (whole != 0) {
      if (!sendAll(output, pending.substr(0, whole))) return false;
      if (watch) watch->answered(name);
    }
    pending.erase(0, whole);
    ssize_t n = read(input, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // An unfinished last line is echoed too, but the watch does not hear of it as answered.
    if (n == 0) return pending.empty() || sendAll(output, pending);
    if (watch) watch->heard(name);
    pending.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace hqserver
