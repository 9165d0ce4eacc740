/*
 * Makes random single-use passwords and takes them back, keeping the outstanding ones in one list
 * under a mutex. issue() and redeem() both drop expired entries before they look at the list, so
 * an expired password neither counts against the limit nor matches. A password is wiped before its
 * entry leaves the list.
 */
#include "services/metaserver/serving/one_time_logins.h"

#include <errno.h>
#include <string.h>
#include <sys/random.h>

#include <algorithm>

namespace hq::meta {
namespace {

constexpr size_t kRandomBytes = 24;

void wipe(std::string& text) {
  // Must run before clear(), which sets the size to 0; explicit_bzero is not optimised away as a
  // plain memset of dying memory may be.
  explicit_bzero(text.data(), text.size());
  text.clear();
}

// Compares without stopping at the first difference, so the time taken tells nothing of where a
// guess went wrong.
bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  for (size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

bool randomHex(std::string* out) {
  unsigned char bytes[kRandomBytes];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    // A signal may interrupt the call and a short count is allowed, so the loop goes on from what
    // it has.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += size_t(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  out->reserve(2 * sizeof bytes);
  for (unsigned char byte : bytes) {
    // High half first: the byte 0xa7 becomes "a7", and 24 bytes become 48 digits.
    out->push_back(kDigits[byte >> 4]);
    out->push_back(kDigits[byte & 15]);
  }
  explicit_bzero(bytes, sizeof bytes);
  return true;
}

}  // namespace

OneTimeLogins::~OneTimeLogins() {
  for (Entry& entry : entries_) wipe(entry.password);
}

void OneTimeLogins::dropExpiredLocked(std::chrono::steady_clock::time_point now) {
  auto expired = [now](Entry& entry) {
    // An entry issued at second 10 expires at second 310 exactly, not after it.
    if (entry.expires > now) return false;
    wipe(entry.password);
    return true;
  };
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), expired), entries_.end());
}

Status OneTimeLogins::issue(const std::string& user, const std::string& repository,
                            std::string* password) {
  password->clear();
  auto now = clock_();
  std::lock_guard lock(mutex_);
  dropExpiredLocked(now);
  if (entries_.size() >= kMaxOutstanding) return HQ_E_LOGIN_BUSY;
  Entry entry{user, repository, {}, now + kLifetime};
  if (!randomHex(&entry.password)) return HQ_E_NO_RANDOM;
  *password = entry.password;
  entries_.push_back(std::move(entry));
  return HQ_OK;
}

bool OneTimeLogins::redeem(const std::string& user, std::string_view password,
                           std::string* repository) {
  auto now = clock_();
  std::lock_guard lock(mutex_);
  dropExpiredLocked(now);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    // A wrong guess uses nothing up, and a user with several outstanding passwords may redeem
    // each.
    if (it->user != user || !sameSecret(it->password, password)) continue;
    wipe(it->password);
    *repository = std::move(it->repository);
    entries_.erase(it);
    return true;
  }
  return false;
}

size_t OneTimeLogins::outstanding() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace hq::meta
