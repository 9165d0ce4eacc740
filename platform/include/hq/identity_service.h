// The hosting program's security services: logons and the credentials of launch identities.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "hq/status.h"

namespace hq {

class StatusSink;

// The account a credential stands for, as a launched server's child takes it before exec.
struct LaunchIdentity {
  uid_t uid;
  gid_t gid;
  const gid_t* groups;  // the supplementary groups, the account's own group among them
  uint32_t groupCount;
  const char* userName;  // NUL-terminated, as the system's account database gives them
  const char* home;
  const char* shell;
};

// A logged-on identity a server is launched under.
class SecurityCredential {
 public:
  virtual void release() = 0;
  // The account; null for a credential that names none, under which nothing is launched.
  virtual const LaunchIdentity* launchIdentity() const { return nullptr; }

 protected:
  ~SecurityCredential() = default;
};

// What a logon is asked with; every other field zero.
struct LogonRecord {
  const char16_t* user;
  uint32_t userLength;
  const char16_t* password;  // never logged
  uint32_t passwordLength;
};

// Logon kind of hqIdLogon: a user name and its password.
inline constexpr uint32_t HQ_LOGON_PASSWORD = 1;

// Kinds of credential hqIdCredentialKind tells: one a password logon made, and one another
// service delegated to this process (which may be handed on to a launched server only where the
// host allows constrained delegation).
inline constexpr uint32_t HQ_CRED_KIND_LOGON = 1;
inline constexpr uint32_t HQ_CRED_KIND_DELEGATED = 8;

// The identity "put in force" by a logon is the service's own record of the calling thread's
// logon, read back by hqIdCallerCred and hqIdCurrentName and ended by hqIdRevert. It never changes
// the process's user or group: on Linux an identity change is process-wide, and a launched server
// takes its identity in the child only.
class IdentityService {
 public:
  // Checks the password of the user and puts the identity in force for the calling thread.
  virtual Status hqIdLogon(uint32_t kind, const LogonRecord* login, uint32_t flags, StatusSink* sink) = 0;
  // The credential of the identity in force (released through its own release).
  virtual Status hqIdCallerCred(SecurityCredential** out, StatusSink* sink) = 0;
  // Ends the identity hqIdLogon or hqIdAssume put in force.
  virtual void hqIdRevert() = 0;
  // Puts the identity of a credential that this service's logon made in force for the calling
  // thread again, without its password, for work done on that identity's behalf on another
  // thread; ended by hqIdRevert. HQ_E_INVALID_ARG for a credential the service did not make,
  // HQ_E_NOT_SUPPORTED where the service keeps no identities in force.
  virtual Status hqIdAssume(SecurityCredential* credential) {
    (void)credential;
    return HQ_E_NOT_SUPPORTED;
  }
  // The two parts of the identity's name (the user, and the domain or host it belongs to), each
  // into its buffer with *length holding the room in units and receiving the units written.
  // SHTC_E_SERVERDEF_115 when the second buffer is too small; *secondLength then holds the room
  // needed.
  virtual Status hqIdCurrentName(char16_t* first, uint32_t* firstLength, char16_t* second,
                                 uint32_t* secondLength, uint32_t flags) = 0;
  // The kind of a credential (HQ_CRED_KIND_*). Every credential of a service that makes them by
  // password logons only is of the logon kind.
  virtual Status hqIdCredentialKind(SecurityCredential* credential, uint32_t* kind, StatusSink* sink) {
    (void)credential;
    (void)sink;
    *kind = HQ_CRED_KIND_LOGON;
    return HQ_OK;
  }
  // Registers a listen port whose clients log on through a security package (the logical
  // server's SecurityPackage), the other arguments zero. A service whose logons do not depend on
  // the port they came in on has nothing to register.
  virtual Status hqIdRegisterPort(uint32_t port, uint32_t reserved, uint64_t reserved2, StatusSink* sink) {
    (void)port;
    (void)reserved;
    (void)reserved2;
    (void)sink;
    return HQ_OK;
  }
  // The service's 16-byte information record. Bit 0 of the first word set: callers' identities
  // are not established, so nothing may be decided on them. Zero here: identities are checked.
  virtual Status hqIdInfo(uint8_t info[16], StatusSink* sink) {
    (void)sink;
    for (int i = 0; i < 16; ++i) info[i] = 0;
    return HQ_OK;
  }

 protected:
  ~IdentityService() = default;
};

}  // namespace hq
