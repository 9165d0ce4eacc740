// Where the metadata server is reached, as srvhatch and hqcheckconfig are told with --metadata:
// "unix:PATH" (a local socket: the caller is this process's user) or "rux://HOST:PORT" (TCP with
// TLS, the caller logs in with a password).
#pragma once

#include <string>
#include <string_view>

namespace hq::rux {

struct MetadataAddress {
  bool tls = false;
  std::string path;  // local socket
  std::string host;  // TLS: a name or an address ("[...]" taken off an IPv6 address)
  std::string port;  // TLS: decimal, 1 to 65535
};

// False, with the reason in *why, for any other form.
bool parseMetadataAddress(std::string_view text, MetadataAddress* out, std::string* why);

}  // namespace hq::rux
