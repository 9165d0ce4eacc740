// Password logins of callers that come over the network, judged as the operator port judges its
// passwords: per peer address only a few wait at once, each waits for the address's turn (later
// and later after wrong passwords, until a right one), and the first refusal of a period is told
// on its own line while the rest are summarised once the period is over. Both the runtime's
// remote-call port and the metadata server judge their logins here; each tells its refusals in
// its own log.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "hq/status.h"
#include "runtime/login/login_throttle.h"

namespace hq {

// Where the refusals are told. `user` is as the peer sent it: loggedText makes it fit a line.
struct LoginRefusalLog {
  std::function<void(std::u16string_view peer, std::u16string_view user, const std::string& why)>
      refused;
  // `untold` more refusals from `address` in the last LoginThrottle::kSummaryPeriod.
  std::function<void(const std::u16string& address, uint32_t untold)> summary;
};

class ThrottledLogins {
 public:
  // Logins from one address judged or waiting for their turn at once; more are refused with
  // HQ_E_LOGIN_BUSY.
  static constexpr uint32_t kPerAddress = 4;

  explicit ThrottledLogins(LoginRefusalLog log) : log_(std::move(log)) {}

  // Judges one login from `peer` (its text as the log names it: the address, a colon and the
  // port) by `check`, which gives the reason of a refusal. A refusal by `check`
  // (HQ_E_LOGIN_REFUSED) is told or summarised; HQ_E_CLOSED once the logins were stopped.
  Status judge(const std::u16string& peer, std::u16string_view user,
               const std::function<Status(std::string* why)>& check);
  // Tells the summaries that are due; every one that waits when `all` is set.
  void sweep(bool all);
  // Ends the waits for a turn (they are refused) and every later login.
  void stop();

 private:
  Status waitForTurn(std::unique_lock<std::mutex>& lock, const std::u16string& address);

  const LoginRefusalLog log_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  LoginThrottle throttle_;
};

// The address of a peer text: without the port after its last colon (an IPv6 address keeps its
// brackets); a text with no port stays as it is.
std::u16string peerAddressOf(std::u16string_view peer);

}  // namespace hq
