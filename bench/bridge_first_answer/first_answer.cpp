#include "bench/bridge_first_answer/first_answer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "tools/bridge_client/bridge_answer_reader.h"

namespace firstanswer {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kAnswerLimit = std::chrono::seconds(30);

// Appends what arrives before the deadline; false when the peer ended or nothing came in time.
bool receiveSome(int s, Clock::time_point deadline, std::vector<uint8_t>* bytes) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  pollfd watch{s, POLLIN, 0};
  if (left.count() <= 0 || poll(&watch, 1, int(left.count()) + 1) != 1) return false;
  uint8_t buffer[512];
  ssize_t n = recv(s, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  bytes->insert(bytes->end(), buffer, buffer + n);
  return true;
}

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

bool isGreeting(const std::vector<uint8_t>& line) {
  std::string text(line.begin(), line.end());
  return text.rfind(std::string("hqserver ") + kKind + " ", 0) == 0 && text.back() == '\n';
}

}  // namespace

double timeFirstAnswer(const Way& way, std::string* error) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(way.port);

  Clock::time_point begin = Clock::now();
  Clock::time_point deadline = begin + kAnswerLimit;
  std::vector<uint8_t> answer;
  bool sent = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              (way.request.empty() ||
               send(s, way.request.data(), way.request.size(), MSG_NOSIGNAL) ==
                   ssize_t(way.request.size()));
  bool answered = sent && receiveSome(s, deadline, &answer);
  double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();

  while (answered && answer.back() != '\n' && answer.size() < 256 &&
         receiveSome(s, deadline, &answer)) {
  }
  close(s);
  if (!sent) *error = "cannot connect and send";
  else if (!answered) *error = "no answer";
  else if (!isGreeting(answer)) *error = whyNotGreeting(answer);
  else return elapsed;
  return -1;
}

}  // namespace firstanswer
