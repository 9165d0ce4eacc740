// Where a connection goes and how it binds, read from a connection request: an LDAP URL, or host,
// port and base texts.
#pragma once

#include <string>

#include "hq/hqeldap.h"
#include "hq/status.h"

namespace hq::eldap {

struct ConnectionTarget {
  ConnectionTarget() = default;
  ConnectionTarget(const ConnectionTarget&) = delete;
  ConnectionTarget& operator=(const ConnectionTarget&) = delete;
  ~ConnectionTarget();  // wipes the password

  std::string uri;       // scheme, host and port only: what the library connects to
  std::string base;      // UTF-8 search base, may be empty
  bool startTls = false;
  bool ldaps = false;
  std::string bindName;  // a simple bind is made when both are set
  std::string password;
};

// Fills out from request. HQ_E_LDAP_SETTINGS with reason set (8-bit, static) for a URL that is not
// an ldap or ldaps URL, has an unknown critical extension or names no host, a host that is not a
// host name, or a bind name without a password (or the reverse); HQ_E_LDAP_TEXT for a text that
// is not valid UTF-16.
Status resolveTarget(const LdapConnectRequest& request, ConnectionTarget* out, const char** reason);

}  // namespace hq::eldap
