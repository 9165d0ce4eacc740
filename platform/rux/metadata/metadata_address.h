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

// The metadata options of a command line (empty: not given).
struct MetadataOptionTexts {
  std::string address;  // --metadata
  std::string caFile;   // --metadata-ca
  std::string user;     // --metadata-user
  std::string passwordFile;  // --metadata-password-file
  std::string repository;    // --metadata-repository
};

// Whether they go together: the others only with an address, which needs a repository; a login
// and CA file with a TLS address, which needs all three (a password goes over TLS only). False
// with *why in words.
bool checkMetadataOptions(const MetadataOptionTexts& options, std::string* why);

}  // namespace hq::rux
