/*
 * Converts between dns and object ids by percent escapes, and derives the ids of connections,
 * trees and machines. Both directions share kEscaped, so a dn turned into an id comes back
 * unchanged.
 */
#include "tools/hqrepo/object_ids.h"

#include <cstdio>

namespace hq::repo {
namespace {

// "%" has to be listed: left bare, a dn containing "%26" would come back with "&" in its place.
constexpr std::string_view kEscaped = "'\"<&]%";

// Upper case only, as the %02X below writes it; "%3c" is therefore refused.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string objectIdFromDn(std::string_view dn) {
  std::string id;
  id.reserve(dn.size());
  for (char c : dn) {
    if (kEscaped.find(c) == std::string_view::npos) {
      id += c;
      continue;
    }
    // Holds "%", two digits and the ending zero: "&" becomes "%26".
    char escape[4];
    std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
    id += escape;
  }
  return id;
}

std::optional<std::string> dnFromObjectId(std::string_view id) {
  std::string dn;
  dn.reserve(id.size());
  for (size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (c != '%') {
      if (kEscaped.find(c) != std::string_view::npos) return std::nullopt;
      dn += c;
      continue;
    }
    // Both digits must lie inside the id; a "%" with fewer than two characters behind it gives -1
    // and so no dn.
    const int high = i + 2 < id.size() ? hexDigit(id[i + 1]) : -1;
    const int low = high >= 0 ? hexDigit(id[i + 2]) : -1;
    const char decoded = low >= 0 ? char(high * 16 + low) : '\0';
    // Only the escapes objectIdFromDn writes: anything else would not come back the same.
    if (decoded == '\0' || kEscaped.find(decoded) == std::string_view::npos) return std::nullopt;
    dn += decoded;
    i += 2;
  }
  return dn;
}

std::string connectionId(std::string_view ownerId, std::string_view protocol) {
  return "cn=" + objectIdFromDn(protocol) + "," + std::string(ownerId);
}

std::string machineTreeId(std::string_view ownerId) { return "cn=MachineGroup," + std::string(ownerId); }

std::string machineId(std::string_view hostName) { return "cn=" + objectIdFromDn(hostName) + ",ou=machines"; }

}  // namespace hq::repo
