/*
 * Parses the address of the metadata server and checks that the options given with it fit
 * together. The prefix selects the form: a local socket path, or a host and port reached over TLS.
 * The option check parses the address first, because which other options are required or refused
 * depends on whether it is a TLS address. Failures return false with a sentence for the user.
 */
#include "platform/rux/metadata/metadata_address.h"

#include <sys/un.h>

#include "runtime/textutil/decimal_in_range.h"

namespace hq::rux {
namespace {

constexpr std::string_view kLocal = "unix:";
constexpr std::string_view kTls = "rux://";

bool isPort(std::string_view text) {
  uint64_t value = 0;
  return hqDecimalInRange(text, 5, 1, 65535, &value);
}

bool parseHostPort(std::string_view text, MetadataAddress* out, std::string* why) {
  // The last colon separates the port, so an IPv6 host keeps its own: "[::1]:8080" splits into
  // "[::1]" and "8080", and the host becomes "::1".
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || !isPort(text.substr(colon + 1))) {
    *why = "rux:// takes HOST:PORT with a port from 1 to 65535";
    return false;
  }
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // Checked after one enclosing pair of brackets is taken off, so a bracket still present is
  // refused.
  if (host.empty() || host.find_first_of("/[]@ ") != std::string_view::npos) {
    *why = "rux:// takes a host name or address before the port";
    return false;
  }
  out->tls = true;
  out->host = host;
  out->port = text.substr(colon + 1);
  return true;
}

}  // namespace

bool parseMetadataAddress(std::string_view text, MetadataAddress* out, std::string* why) {
  *out = MetadataAddress{};
  if (text.starts_with(kTls)) return parseHostPort(text.substr(kTls.size()), out, why);
  if (!text.starts_with(kLocal)) {
    *why = "the metadata server is named unix:PATH or rux://HOST:PORT";
    return false;
  }
  std::string_view path = text.substr(kLocal.size());
  // The limit keeps a byte for the terminator in sun_path, and connectLocal copies the path
  // relying on it.
  if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path) ||
      path.find('\0') != std::string_view::npos) {
    *why = "unix: takes a socket path of 1 to 107 bytes";
    return false;
  }
  out->path = path;
  return true;
}

bool checkMetadataOptions(const MetadataOptionTexts& options, std::string* why) {
  bool login = !options.user.empty() || !options.passwordFile.empty();
  bool anyOther = login || !options.caFile.empty() || !options.repository.empty();
  MetadataAddress address;
  if (options.address.empty()) {
    // No options at all is valid and leaves *why untouched.
    if (anyOther) *why = "the --metadata-* options go with --metadata";
    return !anyOther;
  }
  if (!parseMetadataAddress(options.address, &address, why)) {
    *why = "--metadata " + options.address + ": " + *why;
    return false;
  }
  // The first rule broken is the one reported, so a missing repository hides a login problem.
  if (options.repository.empty())
    *why = "--metadata needs --metadata-repository NAME";
  else if (!address.tls && (login || !options.caFile.empty()))
    *why = "--metadata-ca, --metadata-user and --metadata-password-file go with rux://HOST:PORT; "
           "over a local socket the caller is the connecting process's own user";
  else if (address.tls && (options.caFile.empty() || options.user.empty() || options.passwordFile.empty()))
    *why = "rux://HOST:PORT needs --metadata-ca, --metadata-user and --metadata-password-file";
  else
    return true;
  return false;
}

}  // namespace hq::rux
