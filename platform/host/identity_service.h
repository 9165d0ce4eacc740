// srvhatch's identity service: a logon checks the user's password through PAM (the service and
// configuration folder srvhatch hands over as "RUX.PAMSERVICE" and "RUX.PAMCONFDIR") and puts the
// user's account in force for the calling thread, as the credential of the servers launched for
// it. The process's own identity never changes; a launched server takes its account in the child.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "hq/identity_service.h"
#include "hq/kernel.h"
#include "platform/host/identity_account.h"

namespace hq {

class SystemIdentityService final : public IdentityService {
 public:
  explicit SystemIdentityService(HostKernel* kernel);
  ~SystemIdentityService();
  SystemIdentityService(const SystemIdentityService&) = delete;
  SystemIdentityService& operator=(const SystemIdentityService&) = delete;

  // HQ_E_LOGIN_REFUSED (the reason posted to the sink, never the password) when PAM refuses the
  // user and password or the system has no account of that name; the password's copies are
  // wiped either way.
  Status hqIdLogon(uint32_t kind, const LogonRecord* login, uint32_t flags, StatusSink* sink) override;
  Status hqIdCallerCred(SecurityCredential** out, StatusSink* sink) override;
  void hqIdRevert() override;
  Status hqIdAssume(SecurityCredential* credential) override;
  // The second part is the user's name; the first, the domain, is empty: the accounts are this
  // host's own, so the name of the identity is the user's name alone.
  Status hqIdCurrentName(char16_t* first, uint32_t* firstLength, char16_t* second,
                         uint32_t* secondLength, uint32_t flags) override;

 private:
  AccountCredential* inForce();
  // Takes over the caller's reference: the thread's identity until revert or the next one.
  void putInForce(AccountCredential* account);
  std::string namedText(const char16_t* name, uint32_t length);

  HostKernel* kernel_;
  std::mutex mutex_;
  std::unordered_map<std::thread::id, AccountCredential*> inForce_;
};

}  // namespace hq
