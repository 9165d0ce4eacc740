#include "platform/rux/metadata/metadata_address.h"

#include <sys/un.h>

namespace hq::rux {
namespace {

constexpr std::string_view kLocal = "unix:";
constexpr std::string_view kTls = "rux://";

bool isPort(std::string_view text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  unsigned long value = std::stoul(std::string(text));
  return value >= 1 && value <= 65535;
}

bool parseHostPort(std::string_view text, MetadataAddress* out, std::string* why) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || !isPort(text.substr(colon + 1))) {
    *why = "rux:// takes HOST:PORT with a port from 1 to 65535";
    return false;
  }
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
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
  if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path) ||
      path.find('\0') != std::string_view::npos) {
    *why = "unix: takes a socket path of 1 to 107 bytes";
    return false;
  }
  out->path = path;
  return true;
}

}  // namespace hq::rux
