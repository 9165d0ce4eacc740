// A user's account of the system as the credential a server is launched under: the uid, the
// group and every supplementary group, as the account database gives them.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "hq/identity_service.h"

namespace hq {

class AccountCredential final : public SecurityCredential {
 public:
  // A credential with one reference; null when the system has no account of this name.
  static AccountCredential* find(const std::string& user);

  void addRef() { references_.fetch_add(1, std::memory_order_relaxed); }
  void release() override;
  const LaunchIdentity* launchIdentity() const override { return &identity_; }
  const std::string& userName() const { return name_; }

 private:
  AccountCredential() = default;
  ~AccountCredential() = default;

  std::atomic<int> references_{1};
  std::string name_, home_, shell_;
  std::vector<gid_t> groups_;
  LaunchIdentity identity_{};
};

}  // namespace hq
