/*
 * Runs a STOMP session over one non-blocking socket, in clear or over TLS. open resolves the host,
 * connects and logs in, and must succeed first; request then sends a frame and waits for its
 * receipt, and receive hands out messages. Both read through readFrame, which feeds socket bytes
 * to the frame reader, so a message that arrives while a receipt is awaited goes into messages_
 * and is handed out first by the next receive. stream_ tells whether the session lives: a failure
 * on the wire or an ERROR frame resets it, and later writes then fail.
 */
#include "platform/mqi/stomp/stomp_session.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/extensions/hqitcp/host_resolver.h"
#include "platform/rux/transport/plain_stream.h"
#include "platform/rux/transport/tls_stream.h"

namespace hq::mqi {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as no limit.
int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : int(left);
}

// Waits for the socket to be ready for `events` until the deadline: 1 ready, 0 not in time,
// -1 failed (errno).
int await(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, msLeft(deadline));
    // A signal only interrupts the wait: poll runs again with the time that is left.
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

int connectOne(HostAddress address, uint16_t port, Clock::time_point deadline, int* lastError) {
  socklen_t length = hq::itcp::setAddressPort(&address, port);
  auto* socketAddress = reinterpret_cast<sockaddr*>(address.bytes);
  int fd = ::socket(socketAddress->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *lastError = errno;
    return -1;
  }
  if (::connect(fd, socketAddress, length) == 0) return fd;
  // A non-blocking connect goes on in the background; the socket turns writable when it has
  // succeeded or failed, so SO_ERROR has to tell which.
  if (errno == EINPROGRESS && await(fd, POLLOUT, deadline) == 1) {
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) return fd;
    *lastError = error;
  } else {
    *lastError = errno == EINPROGRESS ? ETIMEDOUT : errno;
  }
  ::close(fd);
  return -1;
}

// The memory a kept frame takes: its texts and the records that hold them.
size_t heldSize(const StompFrame& frame) {
  size_t size = sizeof frame + frame.command.size() + frame.body.size();
  for (const auto& [name, value] : frame.headers) size += sizeof(std::pair<std::string, std::string>) + name.size() + value.size();
  return size;
}

}  // namespace

StompOutcome StompSession::broken(std::string reason, std::string* why) {
  // Dropping the stream is what marks the session as ended: isOpen turns false, and a later write
  // fails before sending.
  stream_.reset();
  *why = "the STOMP session with " + peer_ + " ended: " + reason;
  return StompOutcome::kBroken;
}

StompOutcome StompSession::startStream(int fd, const StompLogin& login, std::string* why) {
  if (login.caFile.empty()) {
    stream_ = transport::plainStream(fd);
    return StompOutcome::kDone;
  }
  // A read waits for the rest of a record no longer than for an answer, so no wait is unbounded.
  transport::TlsClientSettings settings{login.caFile, login.host, kStompAnswerMs};
  std::string reason;
  // A failed handshake ends the attempt; there is no fall back to the plain stream.
  if (transport::tlsConnect(fd, settings, &stream_, &reason) == HQ_OK) return StompOutcome::kDone;
  *why = "the TLS handshake with the STOMP listener at " + peer_ + " failed: " + reason;
  return StompOutcome::kNoTls;
}

StompOutcome StompSession::open(const StompLogin& login, std::string* why) {
  peer_ = login.host + ":" + std::to_string(login.port);
  std::string canonical;
  std::vector<HostAddress> addresses;
  if (itcp::resolveName(login.host.c_str(), itcp::HostsFile::fromEnvironment(), &canonical, &addresses) != HQ_OK ||
      addresses.empty()) {
    *why = "the broker's host " + login.host + " does not resolve";
    return StompOutcome::kAway;
  }
  // One deadline covers all addresses together, so a host with many of them is waited for no
  // longer than one with a single address.
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kStompConnectMs);
  int lastError = 0;
  int fd = -1;
  for (const HostAddress& address : addresses)
    if ((fd = connectOne(address, login.port, deadline, &lastError)) >= 0) break;
  if (fd < 0) {
    *why = "nothing answers at " + peer_ + ": " + std::strerror(lastError);
    return StompOutcome::kAway;
  }
  if (StompOutcome started = startStream(fd, login, why); started != StompOutcome::kDone) return started;
  // The heart-beat header "0,0" offers none and asks for none, so a long silence between frames is
  // no sign of a dead session.
  StompFrame connect{"CONNECT",
                     {{"accept-version", "1.2"},
                      {"host", login.vhost},
                      {"login", login.user},
                      {"passcode", login.password},
                      {"heart-beat", "0,0"}},
                     {}};
  StompOutcome outcome = write(connect, why);
  if (outcome != StompOutcome::kDone) return outcome;
  StompFrame answer;
  bool got = false;
  outcome = readFrame(kStompAnswerMs, &answer, &got, why);
  if (outcome != StompOutcome::kDone) return outcome;
  if (!got) return broken("no answer to the login within 30 s", why);
  // An ERROR answer has already come back from readFrame as kRefused; this catches other commands.
  if (answer.command != "CONNECTED") return broken("the login was answered with " + answer.command, why);
  const std::string* version = answer.header("version");
  if (!version || *version != "1.2") return broken("the broker does not speak STOMP 1.2", why);
  return StompOutcome::kDone;
}

StompOutcome StompSession::write(const StompFrame& frame, std::string* why) {
  if (!stream_) return broken("it was closed before", why);
  std::string bytes;
  // Nothing has been sent yet, so this refusal leaves the session open, unlike the one an ERROR
  // frame causes.
  if (!encodeStompFrame(frame, &bytes)) {
    *why = "a " + frame.command + " frame cannot carry one of its headers";
    return StompOutcome::kRefused;
  }
  Status sent = stream_->writeAll(bytes.data(), bytes.size(), std::chrono::milliseconds(kStompAnswerMs));
  // Part of the frame may be out already, so the session cannot go on with another frame after a
  // failed write.
  if (sent == HQ_E_TIMEOUT) return broken("the broker took nothing for 30 s", why);
  if (sent != HQ_OK) return broken("the connection failed while sending", why);
  return StompOutcome::kDone;
}

StompOutcome StompSession::readFrame(int waitMs, StompFrame* frame, bool* got, std::string* why) {
  *got = false;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    std::string error;
    // Frames already fed come before the socket, so several that arrived in one read are handed
    // out one per call without waiting.
    switch (reader_.next(frame, &error)) {
      case StompFrameReader::Result::kFrame:
        if (frame->command == "ERROR") {
          const std::string* message = frame->header("message");
          *why = "the broker at " + peer_ + " refused: " + (message ? *message : frame->body.substr(0, 200));
          stream_.reset();
          return StompOutcome::kRefused;
        }
        *got = true;
        return StompOutcome::kDone;
      case StompFrameReader::Result::kError: return broken(error, why);
      case StompFrameReader::Result::kMore: break;
    }
    if (!stream_) return broken("it was closed before", why);
    // A TLS stream reads ahead: a record it holds is not the socket's to show.
    int ready = stream_->buffered() ? 1 : await(stream_->socket(), POLLIN, deadline);
    // Not a failure: *got is still false, and a frame read in part stays in reader_ for the next
    // call.
    if (ready == 0) return StompOutcome::kDone;
    if (ready < 0) return broken(std::strerror(errno), why);
    char buffer[16384];
    ssize_t count = stream_->read(buffer, sizeof buffer);
    if (count == 0) return broken("the broker closed the connection", why);
    if (count < 0) return broken("the connection failed while reading", why);
    reader_.feed(std::string_view(buffer, size_t(count)));
  }
}

StompOutcome StompSession::request(StompFrame frame, std::string* why) {
  std::string receipt = std::to_string(++receipts_);
  frame.headers.emplace_back("receipt", receipt);
  StompOutcome outcome = write(frame, why);
  // Set once for all the frames read below, so messages arriving in between do not restart the 30
  // s.
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kStompAnswerMs);
  while (outcome == StompOutcome::kDone) {
    StompFrame answer;
    bool got = false;
    outcome = readFrame(msLeft(deadline), &answer, &got, why);
    if (outcome != StompOutcome::kDone) break;
    if (!got) return broken("no receipt for a " + frame.command + " within 30 s", why);
    if (answer.command == "RECEIPT") {
      const std::string* id = answer.header("receipt-id");
      // A receipt with another id is passed over and the wait goes on.
      if (id && *id == receipt) return StompOutcome::kDone;
    } else if (answer.command == "MESSAGE") {
      outcome = hold(std::move(answer), why);
    }
  }
  return outcome;
}

StompOutcome StompSession::hold(StompFrame message, std::string* why) {
  size_t size = heldSize(message);
  if (heldBytes_ + size > kStompHeldBytes) {
    // The held messages are dropped with the session, and heldBytes_ goes back to 0 so that the
    // count matches the empty queue.
    messages_.clear();
    heldBytes_ = 0;
    return broken("the broker sent more than " + std::to_string(kStompHeldBytes / 1024) +
                      " KiB of messages that no read asked for",
                  why);
  }
  heldBytes_ += size;
  messages_.push_back(std::move(message));
  return StompOutcome::kDone;
}

StompOutcome StompSession::receive(int waitMs, StompFrame* message, bool* got, std::string* why) {
  *got = false;
  // Held messages arrived before anything still unread, so handing them out first keeps the order
  // of arrival.
  if (!messages_.empty()) {
    // Counted before the move, which may empty the frame's texts; the amount taken off then equals
    // what hold added.
    heldBytes_ -= heldSize(messages_.front());
    *message = std::move(messages_.front());
    messages_.pop_front();
    *got = true;
    return StompOutcome::kDone;
  }
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    StompOutcome outcome = readFrame(msLeft(deadline), message, got, why);
    if (outcome != StompOutcome::kDone || !*got || message->command == "MESSAGE") return outcome;
    *got = false;  // a receipt nobody waits for any more
  }
}

void StompSession::close() {
  if (!stream_) return;
  std::string ignored;
  // The broker gives back what the session held unacknowledged once it ends.
  (void)request(StompFrame{"DISCONNECT", {}, {}}, &ignored);
  // Dropped whether or not the receipt came, so close leaves no stream behind.
  stream_.reset();
}

}  // namespace hq::mqi
