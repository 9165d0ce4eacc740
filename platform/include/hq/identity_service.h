// The hosting program's security services: logons and the credentials of launch identities.
// Only what the records of server definitions hold is declared so far.
#pragma once

namespace hq {

// A logged-on identity a server is launched under.
class SecurityCredential {
 public:
  virtual void release() = 0;

 protected:
  ~SecurityCredential() = default;
};

class IdentityService;

}  // namespace hq
