// Who a launched server runs as, and which launches are refused for it: another user when this
// process cannot change users, and root unless the host allows it.
#pragma once

#include <string>
#include <vector>

#include "hq/hqels.h"
#include "hq/identity_service.h"

namespace hq {

class StatusSink;

// The account this process runs as (its HOME, SHELL and names go to children that keep it).
class OwnAccount {
 public:
  OwnAccount();
  const LaunchIdentity* identity() const { return &identity_; }

 private:
  std::string name_, home_, shell_;
  LaunchIdentity identity_{};
};

struct LaunchAccount {
  LaunchAccount() = default;
  LaunchAccount(const LaunchAccount&) = delete;
  LaunchAccount& operator=(const LaunchAccount&) = delete;
  ~LaunchAccount();

  const LaunchIdentity* switchTo = nullptr;  // the identity the child takes; null: it keeps ours
  const LaunchIdentity* account = nullptr;   // whose account the child's environment names
  // The account a fixed login named, looked up for this launch; the choice points into it.
  SecurityCredential* named = nullptr;
};

// HQ_OK with the choice; SHTC_E_USER_REFUSED (the reason posted to the sink) for a user this
// process may not start servers as, or a fixed login (request.accountName) that names no account
// of the system when this process is root; HQ_E_INVALID_ARG for a credential that names no
// account. `self` is this process's own account (OwnAccount).
Status chooseLaunchAccount(const ProcessStartRequest& request, const LaunchIdentity& self,
                           bool allowRoot, StatusSink* sink, LaunchAccount* choice);

// The name of the account `identity` stands for, in UTF-16; its uid in decimal when the account
// database gave it no name that reads as UTF-8.
std::u16string launchAccountName(const LaunchIdentity& identity);

}  // namespace hq
