// A Rux session: the caller's identity, the runtime lock its contexts share, and the runtime's
// authorization service. Made per binding (or per connection, by a transport), counted, ended by
// the last release.
#pragma once

#include <atomic>
#include <string>

#include "hq/rux.h"

namespace hq::rux {

class Session final : public RuxSession {
 public:
  // Null when the user name is not UTF-8 text or memory runs out.
  static Session* create(const std::string& userName);

  void addRef() override;
  void release() override;
  RuxAuthorization* authorization() override;
  const char16_t* userName(uint32_t* length) override;

  const std::string& userNameUtf8() const { return userUtf8_; }
  HostLock* runtimeLock() const { return lock_; }

 private:
  Session(std::string userUtf8, std::u16string user, HostLock* lock);
  ~Session();

  std::atomic<uint64_t> uses_{1};
  std::string userUtf8_;
  std::u16string user_;
  HostLock* lock_;
};

}  // namespace hq::rux
