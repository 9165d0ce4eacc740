/*
 * Turns hosts-format text into entries of one address with its names, and answers lookups by
 * scanning those entries in file order. A name may stand on several lines and then gathers an
 * address from each of them, while a lookup by address ends at the first match. Both scans leave
 * the entries unchanged.
 */
#include "platform/extensions/hqitcp/hosts_file.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/extensions/hqitcp/host_resolver.h"

namespace hq::itcp {

// Tries IPv4 first, then IPv6. The record is cleared beforehand, so the port stays 0 and a refused
// text leaves it zeroed.
bool parseAddress(const std::string& text, HostAddress* out) {
  *out = HostAddress{};
  sockaddr_in v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    std::memcpy(out->bytes, &v4, sizeof v4);
    return true;
  }
  sockaddr_in6 v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    std::memcpy(out->bytes, &v6, sizeof v6);
    return true;
  }
  return false;
}

HostsFile HostsFile::fromEnvironment() {
  const char* path = std::getenv("HQ_HOSTS_FILE");
  return path && *path ? read(path) : HostsFile();
}

HostsFile HostsFile::read(const std::string& path) {
  HostsFile file;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Without a "#", find gives npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string addressText, name;
    HostsLine entry;
    if (!(words >> addressText) || !parseAddress(addressText, &entry.address)) continue;
    while (words >> name) entry.names.push_back(name);
    if (!entry.names.empty()) file.lines_.push_back(std::move(entry));
  }
  return file;
}

bool HostsFile::resolve(const std::string& name, std::string* canonical, std::vector<HostAddress>* addresses) const {
  bool found = false;
  for (const HostsLine& line : lines_) {
    for (const std::string& lineName : line.names) {
      if (strcasecmp(lineName.c_str(), name.c_str()) != 0) continue;
      // The first matching line settles the canonical name; later ones only add addresses.
      if (!found) *canonical = line.names.front();
      found = true;
      addresses->push_back(line.address);
      // A line that repeats the name still adds its address once.
      break;
    }
  }
  return found;
}

bool HostsFile::nameOf(const HostAddress& address, std::string* name) const {
  for (const HostsLine& line : lines_) {
    if (!sameHostAddress(line.address, address)) continue;
    *name = line.names.front();
    return true;
  }
  return false;
}

}  // namespace hq::itcp
