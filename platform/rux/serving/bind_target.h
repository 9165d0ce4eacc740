// What a bind asks for: the host, port and class a Rux URI names with its connection options, and
// the login its credential text gives. The password is wiped when the record goes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq::rux {

struct BindTarget {
  BindTarget() = default;
  BindTarget(const BindTarget&) = delete;
  BindTarget& operator=(const BindTarget&) = delete;
  ~BindTarget();

  std::string host;  // UTF-8, as the name lookup and the certificate check take it
  uint16_t port = 0;
  RuxUuid clsid{};        // "classfactory="
  bool encrypted = false;  // "encr=" names an encryption: TLS even without a login
  std::u16string user;     // "user=" of the credentials; empty: no login
  std::u16string password;
  uint32_t timeoutMs = 0;  // "timeout=" of the credentials; 0: none given
};

// Reads "rux://HOST:PORT?noredirect,classfactory=ID[,trustedzel][,user=U][,encr=E,encrlvl=L]"
// (names without regard to case; words it does not use are passed over) and the credential text
// "user=U pass=W [timeout=MS]" (blank-separated, values %XX-encoded). HQ_E_INVALID_ARG for a URI
// it cannot read, one without a class factory id, or a credential text not of that form; *why
// says which, never quoting a credential.
Status readBindTarget(std::u16string_view uri, std::u16string_view credentials, BindTarget* out,
                      std::string* why);

}  // namespace hq::rux
