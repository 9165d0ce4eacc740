/*
 * Acts as one client of a launcher on loopback and times it in milliseconds. ClientEnd hides
 * whether the bytes travel over a plain socket or a TLS stream, and timeFirstAnswer connects,
 * sends and reads through it in that order. The steady clock gives the elapsed time and the
 * deadline, while system clock stamps are taken beside it for comparison with log lines. An answer
 * that yields no server pid ends as an error text and -1.
 */
#include "bench/bridge_first_answer/first_answer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/rux/transport/tls_stream.h"
#include "tools/bridge_client/bridge_answer_reader.h"

namespace firstanswer {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kAnswerLimit = std::chrono::seconds(30);

double systemMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The client's end: the socket, or the TLS stream that took it.
class ClientEnd {
 public:
  ~ClientEnd() {
    // Still set only while the plain socket is owned here; after a TLS attempt it is -1, and
    // closing it again could hit an unrelated descriptor.
    if (fd_ >= 0) close(fd_);
  }

  bool connect(const Way& way) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // Without this a small write could be held back to be merged with later ones, which would add
    // to the measured time.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(way.port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    if (way.caFile.empty()) return true;
    // Dividing the two durations gives a plain number: 30 s / 1 ms = 30000.
    hq::transport::TlsClientSettings settings{way.caFile, "localhost", int(kAnswerLimit / std::chrono::milliseconds(1))};
    int fd = fd_;
    fd_ = -1;  // the stream's in every case
    return hq::transport::tlsConnect(fd, settings, &tls_) == hq::HQ_OK;
  }

  bool send(const std::vector<uint8_t>& bytes) {
    // A way with an empty request sends nothing and goes straight to waiting for the server.
    if (bytes.empty()) return true;
    if (tls_) return tls_->writeAll(bytes.data(), bytes.size(), std::chrono::seconds(30)) == hq::HQ_OK;
    // A partial write counts as failure. MSG_NOSIGNAL makes a closed peer an error return instead
    // of a SIGPIPE that would end the bench.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }

  // Appends what arrives before the deadline; false when the peer ended or nothing came in time.
  bool receiveSome(Clock::time_point deadline, std::vector<uint8_t>* bytes) {
    uint8_t buffer[512];
    ssize_t n = -1;
    if (tls_) {
      n = tls_->read(buffer, sizeof buffer);  // bounded by the stream's read wait
    } else {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd watch{fd_, POLLIN, 0};
      // The cast above cuts fractions, so the extra millisecond keeps poll from giving up early:
      // 12.7 ms left becomes 12, then a wait of 13. An interrupted poll returns -1 and also ends
      // the wait.
      if (left.count() <= 0 || poll(&watch, 1, int(left.count()) + 1) != 1) return false;
      n = recv(fd_, buffer, sizeof buffer, 0);
    }
    if (n <= 0) return false;
    bytes->insert(bytes->end(), buffer, buffer + n);
    return true;
  }

 private:
  int fd_ = -1;
  std::unique_ptr<hq::ByteStream> tls_;
};

// Why the answer is not the greeting: a Bridge refusal or redirect read as such.
std::string whyNotGreeting(const std::vector<uint8_t>& answer) {
  bridgeclient::BridgeAnswer decoded;
  if (bridgeclient::readBridgeAnswer(answer.data(), answer.size(), &decoded) ==
          bridgeclient::ReadResult::Done &&
      decoded.kind == bridgeclient::AnswerKind::Refusal) {
    char status[16];
    std::snprintf(status, sizeof status, "0x%08x", decoded.status);
    return std::string("refused with ") + status;
  }
  return "answer is not a greeting: " + std::string(answer.begin(), answer.end());
}

// "hqserver KIND PID\n": the server's pid, or 0 when the line is not a greeting.
pid_t greetingPid(const std::vector<uint8_t>& line) {
  std::string text(line.begin(), line.end());
  std::string head = std::string("hqserver ") + kKind + " ";
  // The prefix test comes first, so an empty line never reaches back(). A line without its newline
  // is refused because the pid may be cut short: 43 instead of 4321.
  if (text.rfind(head, 0) != 0 || text.back() != '\n') return 0;
  return pid_t(std::atol(text.c_str() + head.size()));
}

}  // namespace

double timeFirstAnswer(const Way& way, std::string* error, ClientTimes* times) {
  ClientTimes stamps;
  ClientEnd client;
  Clock::time_point begin = Clock::now();
  stamps.connecting = systemMs();
  Clock::time_point deadline = begin + kAnswerLimit;
  bool connected = client.connect(way);
  stamps.secured = systemMs();
  std::vector<uint8_t> answer;
  // Each step runs only if the one before succeeded; the error choice below tests the flags in the
  // same order, so it names the first step that failed.
  bool sent = connected && client.send(way.request);
  bool answered = sent && client.receiveSome(deadline, &answer);
  // Fixed before the rest of the line is read, so a greeting that arrives in pieces does not
  // lengthen the result.
  double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
  stamps.answered = systemMs();

  // An answer that does not end in a newline is read until 256 bytes are in, the peer closes or
  // the wait runs out.
  while (answered && answer.back() != '\n' && answer.size() < 256 &&
         client.receiveSome(deadline, &answer)) {
  }
  stamps.server = answered ? greetingPid(answer) : 0;
  if (!connected) *error = way.caFile.empty() ? "cannot connect" : "cannot connect or shake hands";
  else if (!sent) *error = "cannot send";
  else if (!answered) *error = "no answer";
  else if (!stamps.server) *error = whyNotGreeting(answer);
  else {
    // Written on success only; after a failure the caller's stamps are unchanged.
    if (times) *times = stamps;
    return elapsed;
  }
  return -1;
}

}  // namespace firstanswer
