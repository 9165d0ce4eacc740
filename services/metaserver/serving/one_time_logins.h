// One-time logins: a password made for one user and one repository at a trusted caller's request
// (a Server Hatcher that launches a server as that user), good for one session opening of that
// user, in that repository only, within a bounded time. The password is random (192 bits), kept only here until it is used or expires,
// and written to no log.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hq/status.h"

namespace hq::meta {

class OneTimeLogins {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Long enough for a launched server's start, or a redirected client's reconnect, on a loaded
  // machine; short enough that a password nobody used is soon worth nothing.
  static constexpr std::chrono::seconds kLifetime{300};
  // Bounds the memory a caller that asks without end can take.
  static constexpr size_t kMaxOutstanding = 4096;

  explicit OneTimeLogins(Clock clock = std::chrono::steady_clock::now) : clock_(std::move(clock)) {}
  ~OneTimeLogins();
  OneTimeLogins(const OneTimeLogins&) = delete;
  OneTimeLogins& operator=(const OneTimeLogins&) = delete;

  // A new password for `user` in `repository` in *password. HQ_E_LOGIN_BUSY while
  // kMaxOutstanding are outstanding; HQ_E_NO_RANDOM when the system gives no random bytes.
  Status issue(const std::string& user, const std::string& repository, std::string* password);
  // True, once, for a password issued for `user` that has not expired, with the repository it
  // was made for in *repository: it is gone afterwards.
  bool redeem(const std::string& user, std::string_view password, std::string* repository);
  size_t outstanding() const;

 private:
  struct Entry {
    std::string user;
    std::string repository;
    std::string password;
    std::chrono::steady_clock::time_point expires;
  };

  // Drops (and wipes) what expired; under the lock.
  void dropExpiredLocked(std::chrono::steady_clock::time_point now);

  const Clock clock_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace hq::meta
