// The stream a bind runs over: a TCP connection to the peer's port, TLS checked against the peer
// CA file when the bind needs it, and the Bridge request naming no server, after which the
// peer's listener hands the stream to its remote calls. Every step ends by the bind's deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "hq/byte_stream.h"
#include "hq/status.h"

namespace hq::rux {

using BindClock = std::chrono::steady_clock;

struct DialRequest {
  std::string host;
  uint16_t port = 0;
  bool tls = false;
  std::string caFile;  // the certificates the peer's chain must end in (TLS only)
  BindClock::time_point deadline;
};

// HQ_OK with *out. Otherwise the status of a failed peer call (docs/protocols.md, "Peer calls and
// their statuses"): HQ_E_NONE_AVAILABLE when every address refused, reset or could not be
// reached, HQ_E_CLIENT_TIMEOUT when the deadline came first, HQ_E_PEER_CALL_FAILED for a name
// that does not resolve or a TLS handshake that failed; *why says which in words.
Status dialPeer(const DialRequest& request, std::unique_ptr<ByteStream>* out, std::string* why);

// Shuts the socket down when the deadline comes, so that whatever waits on it (a handshake, the
// opening) returns. It watches a copy of the descriptor: the stream may close its own meanwhile.
class BindDeadline {
 public:
  BindDeadline(int fd, BindClock::time_point deadline);
  ~BindDeadline() { finish(); }
  BindDeadline(const BindDeadline&) = delete;
  BindDeadline& operator=(const BindDeadline&) = delete;

  // Ends the watch: true when the deadline came first.
  bool finish();

 private:
  int fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  bool expired_ = false;
  std::thread watch_;
};

}  // namespace hq::rux
