// One STOMP 1.2 session with a broker over TCP, in clear or over TLS: the JMS transport's wire
// (docs/queues.md, "JMS queues"). A session belongs to the thread that uses it; every wait is
// bounded.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "hq/byte_stream.h"
#include "platform/mqi/stomp/stomp_frame.h"

namespace hq::mqi {

// How a step ended: done; nothing answered at the address (or not in time); the broker said no
// (an ERROR frame, after which it closes the session); the session ended under the step; TLS was
// asked for and no TLS session came about (nothing was sent in clear).
enum class StompOutcome { kDone, kAway, kRefused, kBroken, kNoTls };

struct StompLogin {
  std::string host;
  uint16_t port = 0;
  std::string vhost;
  std::string user;
  std::string password;
  // The PEM file of the authorities the listener's certificate must be signed by (the certificate
  // naming `host`): the session goes over TLS. Empty: in clear.
  std::string caFile;
};

inline constexpr int kStompConnectMs = 10000;
inline constexpr int kStompAnswerMs = 30000;
// The memory the MESSAGE frames met while waiting for a receipt may take until a receive asks for
// them: two of the largest frames. A subscription takes one message at a time, so only a broker
// that ignores that (or one that is not the broker) sends more.
inline constexpr size_t kStompHeldBytes = 2 * (kStompHeadBytes + kStompBodyBytes);

class StompSession {
 public:
  StompSession() = default;
  StompSession(const StompSession&) = delete;
  StompSession& operator=(const StompSession&) = delete;
  ~StompSession() = default;

  // Connects and logs in (CONNECT: version 1.2, the virtual host as "host", no heart-beats).
  StompOutcome open(const StompLogin& login, std::string* why);
  // Sends the frame with a receipt and returns once the broker answered it; MESSAGE frames met
  // meanwhile are kept for receive.
  StompOutcome request(StompFrame frame, std::string* why);
  // The next MESSAGE, waiting at most waitMs; *got false when none came.
  StompOutcome receive(int waitMs, StompFrame* message, bool* got, std::string* why);
  // DISCONNECT with a receipt, waited for a moment, then the socket closed; also for a session
  // that is broken, whose socket is simply closed.
  void close();

  bool isOpen() const { return stream_ != nullptr; }

 private:
  StompOutcome write(const StompFrame& frame, std::string* why);
  // The next frame within waitMs (*got false when none came); an ERROR frame is kRefused.
  StompOutcome readFrame(int waitMs, StompFrame* frame, bool* got, std::string* why);
  StompOutcome broken(std::string reason, std::string* why);
  // Keeps a MESSAGE for receive; the session ends when the messages kept would exceed their bound.
  StompOutcome hold(StompFrame message, std::string* why);
  // The stream over the connected socket, TLS when the login asks for it.
  StompOutcome startStream(int fd, const StompLogin& login, std::string* why);

  std::unique_ptr<ByteStream> stream_;
  StompFrameReader reader_;
  std::deque<StompFrame> messages_;
  size_t heldBytes_ = 0;  // what messages_ takes, as heldSize counts it
  uint64_t receipts_ = 0;
  std::string peer_;
};

}  // namespace hq::mqi
